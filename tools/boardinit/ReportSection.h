// A section of the boot report that lives in its own file: its JSON key,
// how a finished boot fills it, and how the human form prints it. The
// assembler (BootReport.cpp) lists the sections in report order.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "tools/boardinit/BootReport.h"

namespace boardinit {

struct ReportSection {
  const char* key;
  nlohmann::json (*build)(const BootRecord& boot);
  void (*format)(const nlohmann::json& section, const FormatOptions& options, std::ostream& out);
};

extern const ReportSection kRecordsSection;       // RecordReport.cpp
extern const ReportSection kOutsideCallsSection;  // OutsideCallsReport.cpp
extern const ReportSection kCmosSection;          // CmosReport.cpp
extern const ReportSection kMemoryInitCallsSection;  // ModuleCallsReport.cpp
extern const ReportSection kAfterBootSection;        // ModuleCallsReport.cpp

}  // namespace boardinit
