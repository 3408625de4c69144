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

  aulo_stream_finish(&stream);
  if (failures) printf("%d checks failed\n", failures);
  return failures != 0;
}
