// The table of fixed user-visible texts. (stub)
#include "strings.h"

const char* const str_table[] = {""};
