/* Uses the installed header and library: decodes nothing, but calls across the interface. */
#include <stdio.h>
#include <string.h>

#include <aulo.h>

int main(void) {
  aulo_stream stream;
  aulo_timer_t duration;
  aulo_stream_init(&stream);
  aulo_timer_set(&duration, 0, 1152, 44100);
  aulo_stream_finish(&stream);
  if (strcmp(aulo_stream_errorstr(&stream), "no error") != 0 || duration.fraction != 9216000UL) {
    printf("unexpected results from %s\n", aulo_version);
    return 1;
  }
  printf("%s\n", aulo_version);
  return 0;
}
