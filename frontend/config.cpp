// The settings record's file "kivo.cfg".
#include "config.h"

program_configuration* options = nullptr;
