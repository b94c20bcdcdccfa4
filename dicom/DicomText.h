#pragma once

// Texts of DICOM attributes in the character sets a Japanese worklist uses,
// turned into UTF-8 for the operator. The objects the station writes keep
// the bytes and the character set as the worklist gave them.

#include <string>
#include <string_view>

namespace tovira::dicom {

// `value` in the character set named by Specific Character Set
// `characterSet` ("ISO_IR 192", "\\ISO 2022 IR 87", "ISO 2022 IR 13\\ISO 2022
// IR 87", "ISO_IR 100", empty for ASCII). What cannot be converted becomes '?'.
std::string DicomTextToUtf8(std::string_view value, std::string_view characterSet);

}  // namespace tovira::dicom
