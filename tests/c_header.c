/* Compiled as C99: proves the public header is valid C and the shared library links from C. */
#include <stdio.h>
#include <string.h>

#include "aulo.h"

int main(void) {
  struct aulo_stream stream;
  aulo_stream s2;
  aulo_timer_t timer;
  aulo_bitptr bits;
  static const unsigned char bytes[2] = {0xAB, 0xCD};
  int failures = 0;

  aulo_stream_init(&stream);
  aulo_stream_init(&s2);
  if (strcmp(aulo_stream_errorstr(&stream), "no error") != 0) failures++;
  if (strlen(aulo_build) != 31) failures++;
  if (aulo_f_abs(-AULO_F_ONE) != AULO_F_ONE) failures++;

  aulo_timer_set(&timer, 0, 1152, 44100);
  if (timer.seconds != 0 || timer.fraction != 9216000UL) failures++;

  aulo_bit_init(&bits, bytes);
  if (aulo_bit_read(&bits, 12) != 0xABCUL) failures++;
  if (!AULO_RECOVERABLE(AULO_ERROR_CRC) || AULO_RECOVERABLE(AULO_ERROR_BUFFER_SHORT)) failures++;

  /* Table 1's root index 000 is the code of (1, 1); count1 table B's index 0000 that of
   * (1, 1, 1, 1); table 13's root index 0000 links to a 4-bit sub-table. */
  {
    const aulo_huff_pair entry = aulo_huff_pair_table[1].codes[0];
    const aulo_huff_quad quad = aulo_huff_quad_table[1][0];
    const aulo_huff_pair link = aulo_huff_pair_table[13].codes[0];
    if (aulo_huff_pair_table[1].root_bits != 3 || aulo_huff_pair_table[4].codes != NULL)
      failures++;
    if (!AULO_HUFF_LEAF(entry) || AULO_HUFF_HLEN(entry) != 3 || AULO_HUFF_PAIR_X(entry) != 1 ||
        AULO_HUFF_PAIR_Y(entry) != 1)
      failures++;
    if (AULO_HUFF_HLEN(quad) != 4 || !AULO_HUFF_QUAD_V(quad) || !AULO_HUFF_QUAD_W(quad) ||
        !AULO_HUFF_QUAD_X(quad) || !AULO_HUFF_QUAD_Y(quad))
      failures++;
    if (AULO_HUFF_LEAF(link) || AULO_HUFF_NEXT_BITS(link) != 4 || AULO_HUFF_SUBTABLE(link) != 16)
      failures++;
  }

  /* Every enumeration is a signed 32-bit type in C too: one less than its first value is
   * negative (a compiler that made it unsigned would also warn that these tests never hold). */
  {
    aulo_error error = AULO_ERROR_NONE;
    aulo_layer layer = AULO_LAYER_I;
    aulo_mode mode = AULO_MODE_SINGLE_CHANNEL;
    aulo_emphasis emphasis = AULO_EMPHASIS_NONE;
    aulo_flow flow = AULO_FLOW_CONTINUE;
    if (error - 1 >= 0 || layer - 2 >= 0 || mode - 1 >= 0 || emphasis - 1 >= 0 || flow - 1 >= 0)
      failures++;
    if (sizeof error != 4 || sizeof layer != 4 || sizeof mode != 4 || sizeof emphasis != 4 ||
        sizeof flow != 4 || sizeof(aulo_units) != 4 || sizeof(aulo_decoder_mode) != 4)
      failures++;
  }

  aulo_stream_finish(&stream);
  if (failures) printf("%d checks failed\n", failures);
  return failures != 0;
}
