/* Writes RATE Hz stereo 16-bit little-endian PCM to standard output, SECONDS long: a chord, a
 * vibrato melody, decaying low drum hits and noise bursts with sharp onsets (which make the
 * encoders switch to short blocks), over a noise floor. Usage: seed_signal RATE SECONDS */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  const double pi = 3.14159265358979323846;
  long rate, n, i;
  uint32_t noise = 1;
  if (argc != 3) return 2;
  rate = atol(argv[1]);
  n = (long)(atof(argv[2]) * rate);
  for (i = 0; i < n; i++) {
    double t = (double)i / rate, beat = fmod(t, 0.5), left, right, r;
    int16_t out[2];
    noise = noise * 1664525u + 1013904223u;
    r = (double)(int32_t)noise / 2147483648.0;
    left = 0.2 * sin(2 * pi * 220 * t) + 0.15 * sin(2 * pi * 277.2 * t);
    right = 0.2 * sin(2 * pi * 329.6 * t) + 0.1 * sin(2 * pi * (440 + 6 * sin(2 * pi * 5 * t)) * t);
    left += 0.5 * exp(-beat * 20) * sin(2 * pi * 60 * beat);
    right += (fmod(t, 1.3) < 0.03 ? 0.6 : 0.002) * r;
    out[0] = (int16_t)(left * 20000);
    out[1] = (int16_t)(right * 20000);
    fwrite(out, sizeof out, 1, stdout);
  }
  return 0;
}
