// Coverage of the firmware image: its code section cut into functions (the
// link map's public symbols) and basic blocks (a disassembly), held against
// the blocks the emulator executed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace boardinit {

struct CodeInstruction {
  uint32_t rva;
  uint32_t size;
  std::string text;  // "mnemonic operands"
};

struct CodeBlock {
  uint32_t rva;
  uint32_t size;
  std::vector<CodeInstruction> instructions;
  bool trap = false;  // nothing but a trap (ud2, int3): reached only by a defect
};

struct CodeFunction {
  std::string name;                  // qualified (image::QualifiedSymbolName)
  std::vector<std::string> aliases;  // other names the linker folded onto the same code
  uint32_t rva;
  uint32_t size;
  std::vector<CodeBlock> blocks;  // padding between functions left out
  bool Named(const std::string& n) const;
};

struct CodeMap {
  uint32_t code_rva = 0;
  uint32_t code_size = 0;
  std::vector<CodeFunction> functions;  // by rva
};

// Reads the image and its link map; throws std::runtime_error when either
// cannot be read.
CodeMap AnalyzeImage(const std::string& image_path, const std::string& map_path);

// What ran: executed block start RVA -> size, as the emulator records it.
using ExecutedBlocks = std::map<uint32_t, uint32_t>;

struct FunctionCoverage {
  const CodeFunction* function;
  std::vector<bool> block_reached;  // per block
  uint32_t blocks = 0;              // traps not counted
  uint32_t blocks_reached = 0;
  bool reached = false;             // its first block ran
};

struct ImageCoverage {
  std::vector<FunctionCoverage> functions;
  uint32_t functions_reached = 0;
  uint32_t blocks = 0;
  uint32_t blocks_reached = 0;
  uint32_t traps = 0;
};

ImageCoverage MeasureCoverage(const CodeMap& code, const ExecutedBlocks& executed);

}  // namespace boardinit
