// The PCH policy record: 5160 bytes read by offset (hexadecimal, as the
// PCH initialization code knows them).
#include "tools/boardinit/RecordLayout.h"

namespace boardinit {

namespace {

// Shared by the port records, the pairs and the lane tuning, so a change here moves the end of all
// three arrays.
constexpr uint16_t kRootPorts = 20;
// Twenty records of 0x64 bytes from 0x018 end at 0x7E8, exactly where RootPortPair starts.
constexpr uint16_t kRootPortStride = 0x64;

// Arrays of records are described field by field: each entry gives the offset in the first record,
// then count and stride. RootPortFlags of the port at index 3 is at 0x018 + 3 * 0x64 = 0x144. Bits
// entries name part of a word that a U entry shows whole, such as bits 12 to 15 for
// ClockRequestNumber. The interrupt entries have room for 64, with the count byte at 0xBF0
// attached to each of their four fields.
constexpr FieldLayout kPchConfig[] = {
    U("Revision", 0x000, 1),
    U("PchOptionByte", 0x001, 1),
    U("AcpiIoBase", 0x002, 2),
    U("SubsystemIds", 0x008, 4),
    U("PchGeneralFlags", 0x00C, 4),
    // Root ports
    U("RootPortConfig.RootPortFlags", 0x018, 4, kRootPorts, kRootPortStride),
    Bits("RootPortConfig.ClockRequestUsed", 0x018, 4, 11, 1, kRootPorts, kRootPortStride),
    Bits("RootPortConfig.ClockRequestNumber", 0x018, 4, 12, 4, kRootPorts, kRootPortStride),
    U("RootPortConfig.PortIndex", 0x018 + 0x06, 1, kRootPorts, kRootPortStride),
    U("RootPortConfig.PortPowerMode", 0x018 + 0x10, 1, kRootPorts, kRootPortStride),
    U("RootPortConfig.RootPortFlags2", 0x018 + 0x20, 4, kRootPorts, kRootPortStride),
    Bytes("RootPortPair", 0x7E8, 4, kRootPorts, 4),
    U("PcieGeneralFlags", 0x838, 4),
    U("EarlyPcieValue", 0x83C, 2),
    // SATA
    U("SataFlags", 0x84C, 4),
    U("SataMode", 0x850, 4),
    U("SataPortFlags", 0x858, 4, 8, 8),
    U("SataFlags2", 0x898, 4),
    U("SataOptionEntries", 0x89C, 4, 3, 0x0C),
    // USB
    U("UsbFlags", 0x8D0, 4),
    U("Usb2Ports.OverCurrentPin", 0x8D4 + 4, 1, 16, 0x10),
    Bytes("Usb2Ports.Usb2Tuning", 0x8D4 + 8, 4, 16, 0x10),
    U("Usb3Ports.OverCurrentPin", 0x9D4 + 4, 1, 10, 0x10),
    U("UsbFlagsA", 0xA74, 4),
    U("UsbFlagsB", 0xA78, 4),
    U("UsbFlagsC", 0xA7C, 4),
    // General fields, event timer, LAN, SMBus
    U("PchOptionFlags", 0xA98, 4),
    U("EventTimerFlags", 0xAA0, 4),
    U("EventTimerBase", 0xAA4, 4),
    U("LanFlags", 0xABC, 4),
    Bits("LanClockRequestUsed", 0xABC, 4, 7, 1),
    Bits("LanClockRequestNumber", 0xABC, 4, 8, 4),
    U("SmbusFlags", 0xAC4, 4),
    U("SmbusIoBase", 0xAC8, 2),
    U("SmbusReservedCount", 0xACB, 1),
    U("SmbusReservedAddresses", 0xACC, 1, 4, 1),
    U("PciePowerFlags", 0xB9C, 4),
    U("DeviceModes", 0xBC8, 1, 11, 1),
    // Interrupts
    U("InterruptEntryCount", 0xBF0, 1),
    CountedBy(U("InterruptEntries.Device", 0xBF4 + 0, 1, 64, 4), 0xBF0),
    CountedBy(U("InterruptEntries.Function", 0xBF4 + 1, 1, 64, 4), 0xBF0),
    CountedBy(U("InterruptEntries.IntPin", 0xBF4 + 2, 1, 64, 4), 0xBF0),
    CountedBy(U("InterruptEntries.Irq", 0xBF4 + 3, 1, 64, 4), 0xBF0),
    U("PirqRouting", 0xCF4, 1, 8, 1),
    // Lane tuning and controller pairs
    Bytes("SataLaneTuning", 0xD6C, 8, 8, 0x2C),
    U("RootPortLaneTuning", 0xEEC, 4, kRootPorts, 0x40),
    Bytes("ControllerPairs", 0x13F8, 4, 5, 4),
};

}  // namespace

// 5160 is 0x1428; the last described field, ControllerPairs, ends at 0x140C, so the final 28 bytes
// have no entry.
const RecordLayout kPchConfigLayout = Layout("PchConfig", 5160, kPchConfig);

}  // namespace boardinit
