// The same program built as C++: the header is usable from both languages.
#include "recorder.c"
