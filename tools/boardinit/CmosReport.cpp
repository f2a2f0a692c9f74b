// The "cmos" section: the CMOS bytes the boot wrote, with their values
// before the first write and after the boot.
#include "sim/machine/devices/RtcCmos.h"
#include "tools/boardinit/ReportSection.h"
#include "tools/boardinit/ReportText.h"

namespace boardinit {

using nlohmann::json;

namespace {

// Yields an empty array when the machine has no rtc-cmos device, and FormatCmos then prints
// nothing.
json BuildCmos(const BootRecord& boot) {
  json out = json::array();
  auto* cmos = boot.machine.FindAs<sim::RtcCmos>("rtc-cmos");
  if (cmos == nullptr) return out;
  for (const auto& w : cmos->Written()) {
    // The device's write list holds the value from before the first write; the final value is read
    // from the bank as it stands now. A byte that went from 0x10 to 0x20 and back to 0x10 is
    // therefore still listed, with changed false.
    const uint8_t after = (w.bank == 0 ? cmos->Lower() : cmos->Upper())[w.index];
    out.push_back({{"bank", w.bank == 0 ? "lower" : "upper"},
                   {"index", Hex(w.index, 2)},
                   {"before", Hex(w.before, 2)},
                   {"after", Hex(after, 2)},
                   {"changed", after != w.before}});
  }
  return out;
}

// Relies on the keys and string forms that BuildCmos stores; get throws if one has another type.
void FormatCmos(const json& bytes, const FormatOptions&, std::ostream& out) {
  if (bytes.empty()) return;
  out << "\nCMOS bytes written (" << bytes.size() << ")\n";
  for (const json& b : bytes) {
    out << "  " << b["bank"].get<std::string>() << " " << b["index"].get<std::string>() << "  "
        << b["before"].get<std::string>() << " -> " << b["after"].get<std::string>()
        << (b["changed"].get<bool>() ? "" : "  (unchanged)") << "\n";
  }
}

}  // namespace

const ReportSection kCmosSection = {"cmos", BuildCmos, FormatCmos};

}  // namespace boardinit
