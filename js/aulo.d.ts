// Types of aulo's JavaScript package (aulo.js).

export interface AuloOptions {
  /** Cut the encoder delay and padding a LAME tag gives (default true). */
  gapless?: boolean;
  /** Decode at half the sample rate (default false). */
  halfRate?: boolean;
  /** Play frames that fail their CRC check as they are (default false). */
  ignoreCrc?: boolean;
}

/** A damaged frame, or a last frame cut short: where it was and what it cost. */
export interface AuloFrameError {
  message: string;
  /** The library's AULO_ERROR_* code (0 for a truncated last frame). */
  code: number;
  /** Bytes of the damaged or truncated frame, when known. */
  frameLength: number;
  /** Byte offset of the frame in the input. */
  inputBytes: number;
  /** Samples per channel played before it. */
  outputSamples: number;
}

/** mpg123-decoder's result: one Float32Array a channel (one for mono). */
export interface AuloDecoded {
  channelData: Float32Array[];
  samplesDecoded: number;
  /** 0 when no sample was decoded. */
  sampleRate: number;
  errors: AuloFrameError[];
}

export interface AuloDecodedS16 {
  /** Interleaved samples, rounded to nearest and clipped. */
  data: Int16Array;
  channels: number;
  samplesDecoded: number;
  sampleRate: number;
  errors: AuloFrameError[];
}

export interface AuloInfo {
  /** 1 (MPEG-1), 2 (MPEG-2) or 2.5 (MPEG 2.5). */
  version: 1 | 2 | 2.5;
  layer: 1 | 2 | 3;
  mode: "single channel" | "dual channel" | "joint stereo" | "stereo";
  /** Of the PCM read (halved at half rate). */
  sampleRate: number;
  /** Of the PCM read: 1 or 2. */
  channels: number;
  samplesPerFrame: number;
  /** bit/s: the average over the stream. */
  bitrate: number;
  vbr: boolean;
  /** "Xing", "Info" or "VBRI", or null without an information frame. */
  infoFrame: string | null;
  /** The LAME tag's encoder ("LAME3.100"), or null. */
  encoder: string | null;
  /** Encoder delay and padding (samples at the stream's rate; 0 without a LAME tag). */
  delay: number;
  padding: number;
  /** Audio frames in the stream. */
  frames: number | null;
}

export interface AuloPicture {
  /** The picture type: 3 is the front cover. */
  type: number;
  mime: string;
  data: Uint8Array;
}

/** An error of the library, with its code (AULO_ERROR_*) and message. */
export class AuloError extends Error {
  code: number;
}

/** "simd128" when this engine validates SIMD128 (the faster module is loaded), else "portable". */
export function moduleKind(): "simd128" | "portable";

/** Decodes MPEG audio as it arrives: any cut of the bytes gives the same samples. */
export class AuloDecoder {
  constructor(options?: AuloOptions);
  readonly ready: Promise<void>;
  /** The next bytes of the stream, in order: the samples they complete. */
  decode(chunk: Uint8Array): AuloDecoded;
  /** At the end of the stream: the samples its last bytes held. */
  flush(): AuloDecoded;
  /** Forgets the stream: the next decode starts a new one. */
  reset(): void;
  /** Gives back the module's memory. */
  free(): void;
}

/** AuloDecoder on a worker: the same methods, returning Promises; buffers are transferred. */
export class AuloDecoderWebWorker {
  constructor(options?: AuloOptions);
  readonly ready: Promise<void>;
  decode(chunk: Uint8Array): Promise<AuloDecoded>;
  flush(): Promise<AuloDecoded>;
  reset(): Promise<void>;
  free(): Promise<void>;
}

export class AuloReader {
  /** The stream as it is read now. */
  readonly info: AuloInfo;
  /** Samples per channel, exact. */
  readonly length: number;
  /** The next read starts at this sample (per channel) of the whole output. */
  seek(sample: number): void;
  /** The next sample to be read. */
  tell(): number;
  /** Up to n samples per channel; fewer at the end and at a change of format. */
  read(n: number, format?: "f32"): AuloDecoded;
  read(n: number, format: "s16"): AuloDecodedS16;
  /** "title", "artist", "album", "year", "track", "genre", "comment", an ID3v2 frame id
   * ("TPE2", "TXXX:description") or "APE:Key"; null when the stream has none. */
  tag(key: string): string | null;
  /** The first attached picture, or null. */
  picture(): AuloPicture | null;
  close(): void;
}

/** Opens a whole stream held in memory. */
export function open(bytes: Uint8Array | ArrayBuffer, options?: AuloOptions): Promise<AuloReader>;
