// The table of fixed user-visible texts.
#pragma once

extern const char* const str_table[];
