// The history file's sizes and time axis.
#pragma once

#include <string>

#include "input_file.hpp"

namespace zm {

// Opens the file read-only and takes nlon, nlat and km from its dimensions.
InputFile open_input_file(const std::string& name);

// ntime from the length of the unlimited dimension; refuses a file without a time variable first.
void count_time_records(InputFile& in);

// The values of the "time"/"TIME" variable for the ntime records, and its units and calendar.
void read_time_values(InputFile& in);

// Both, in turn.
void read_time_axis(InputFile& in);

// Inquires the input again: the number of variables, which the counts line shows.
int inquire_input_again(InputFile& in);

}  // namespace zm
