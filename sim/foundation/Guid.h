// GUID helpers for the simulator: text form, parsing, ordering, known names.
#pragma once

#include <optional>
#include <string>

#include "platform/PiBase.h"

namespace sim {

constexpr size_t kGuidTextLength = 36;
std::string FormatGuid(const EFI_GUID& guid);
// The same text into kGuidTextLength characters, without a terminator.
void FormatGuid(const EFI_GUID& guid, char* text);
std::optional<EFI_GUID> ParseGuid(const std::string& text);
bool operator==(const EFI_GUID& a, const EFI_GUID& b);
inline bool operator!=(const EFI_GUID& a, const EFI_GUID& b) { return !(a == b); }
bool operator<(const EFI_GUID& a, const EFI_GUID& b);

// The name the system gives a GUID it knows, or empty.
std::string KnownGuidName(const EFI_GUID& guid);
void RegisterGuidName(const EFI_GUID& guid, const std::string& name);

}  // namespace sim
