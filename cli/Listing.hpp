// Printing a listing: a table for people, JSON with every field for scripts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "RAR.hpp"

namespace vellumox::cli {

// "2021-04-30 17:05:12"; empty for 0 (no date).
std::string DateTimeText(TDateTime Time);

// "stored", "fastest" … "best"; the number in hexadecimal for anything else.
std::string MethodName(uint32_t Method);

// Attributes as "drwxr-xr-x" for entries made on Unix, as "DRHSA" letters otherwise.
std::string AttributeText(uint32_t Attributes, const std::u16string& HostOS);

// The entry's name as the listing shows it: the wide name when there is one.
std::string DisplayName(const TRARFileItem& Item);

void PrintTable(std::ostream& Out, const TRARArchiveInformation& Info, const std::vector<TRARFileItem>& Items);
void PrintJson(std::ostream& Out, const TRARArchiveInformation& Info, const std::vector<TRARFileItem>& Items);

}  // namespace vellumox::cli
