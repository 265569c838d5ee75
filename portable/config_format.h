// The format of the settings file "kivo.cfg": the record's entries as text, each under its
// comment line, in a fixed order.
#pragma once

#include <iosfwd>

#include "config.h"

// Writes every entry of the record.
std::ostream& operator<<(std::ostream& out, const program_configuration& c);
// Reads the entries of "kivo.cfg" from a stream into the record. A value outside its range
// keeps the record's value; an old-format or cut file keeps what it does not hold.
void read_stored_configuration(std::istream& in, program_configuration& c);
