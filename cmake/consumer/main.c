/* Starts a session on whatever buses exist (none here) and reports the counts. */
#include <cardcore/cardcore.h>
#include <stdio.h>

int main(void) {
  char text[1024];
  if (BeginCard(0, 0) != 1) return 1;
  GetErrorText(text);
  printf("\ncards=%u channels=%u text=%s\n", GetUsedCard(), GetTotalChannels(), text);
  EndCard();
  return GetUsedCard() == 0 ? 0 : 1;
}
