#include "tools/boardinit/ImageCoverage.h"

#include <algorithm>
#include <capstone/capstone.h>
#include <set>
#include <stdexcept>

#include "image/PeImage.h"

namespace boardinit {

namespace {

bool Padding(const cs_insn& i) { return i.id == X86_INS_INT3 || i.id == X86_INS_NOP; }
bool Trap(const cs_insn& i) { return i.id == X86_INS_UD2 || i.id == X86_INS_INT3; }

// Instructions after which the next one starts a block.
bool EndsBlock(csh handle, const cs_insn& i) {
  return cs_insn_group(handle, &i, CS_GRP_JUMP) || cs_insn_group(handle, &i, CS_GRP_RET) ||
         cs_insn_group(handle, &i, CS_GRP_IRET) || i.id == X86_INS_UD2 || i.id == X86_INS_HLT;
}

// A direct jump's target, when it has one.
bool JumpTarget(csh handle, const cs_insn& i, uint32_t* target) {
  if (!cs_insn_group(handle, &i, CS_GRP_JUMP) || i.detail == nullptr) return false;
  const cs_x86& x86 = i.detail->x86;
  if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) return false;
  *target = static_cast<uint32_t>(x86.operands[0].imm);
  return true;
}

void CutBlocks(csh handle, const uint8_t* code, CodeFunction& f) {
  cs_insn* insn = nullptr;
  const size_t count = cs_disasm(handle, code, f.size, f.rva, 0, &insn);
  // Leaders: the entry, every direct jump target inside, every instruction after a block's end.
  std::set<uint32_t> leaders = {f.rva};
  for (size_t k = 0; k < count; ++k) {
    uint32_t target = 0;
    if (JumpTarget(handle, insn[k], &target) && target >= f.rva && target < f.rva + f.size) leaders.insert(target);
    if (EndsBlock(handle, insn[k]) && k + 1 < count) leaders.insert(static_cast<uint32_t>(insn[k + 1].address));
  }
  for (size_t k = 0; k < count; ++k) {
    const cs_insn& i = insn[k];
    const uint32_t at = static_cast<uint32_t>(i.address);
    if (leaders.count(at) || f.blocks.empty()) f.blocks.push_back({at, 0, {}, false});
    CodeBlock& b = f.blocks.back();
    b.instructions.push_back({at, i.size, std::string(i.mnemonic) + (i.op_str[0] ? " " : "") + i.op_str});
    b.size = at + i.size - b.rva;
  }
  // int3 and nop filler between functions is left out; blocks of nothing
  // but traps (ud2 the compiler placed after a call that cannot return) are kept apart.
  std::vector<CodeBlock> kept;
  size_t index = 0;
  for (CodeBlock& b : f.blocks) {
    bool padding = true, trap = true;
    for (size_t n = 0; n < b.instructions.size(); ++n) {
      padding = padding && Padding(insn[index + n]);
      trap = trap && Trap(insn[index + n]);
    }
    index += b.instructions.size();
    if (padding && b.rva != f.rva) continue;
    b.trap = trap;
    kept.push_back(std::move(b));
  }
  f.blocks = std::move(kept);
  cs_free(insn, count);
}

}  // namespace

CodeMap AnalyzeImage(const std::string& image_path, const std::string& map_path) {
  const std::vector<uint8_t> bytes = image::ReadFile(image_path);
  std::string error;
  const auto pe = image::ParsePe(bytes, &error);
  if (!pe) throw std::runtime_error(image_path + ": " + error);
  const image::Section* text = nullptr;
  for (const auto& s : pe->sections) {
    if (s.characteristics & image::kScnMemExecute) text = &s;
  }
  if (text == nullptr) throw std::runtime_error(image_path + ": no code section");
  std::vector<image::MapSymbol> symbols = image::ReadLinkMap(map_path);
  if (symbols.empty()) throw std::runtime_error(map_path + ": no symbols");
  CodeMap code;
  code.code_rva = text->virtual_address;
  code.code_size = std::min(text->virtual_size, text->raw_size);
  // Every name at an address, in the map's order: the first names the
  // function. Instances of one template, or functions of one name in
  // anonymous namespaces, are told apart by a count after the first.
  std::map<uint32_t, std::vector<std::string>> names;
  std::map<std::string, unsigned> seen;
  for (const auto& s : symbols) {
    if (s.rva < code.code_rva || s.rva >= code.code_rva + code.code_size) continue;
    std::string name = image::QualifiedSymbolName(s.name);
    if (const unsigned n = ++seen[name]; n > 1) name += " #" + std::to_string(n);
    names[s.rva].push_back(name);
  }
  csh handle;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) throw std::runtime_error("capstone: cannot open");
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  for (auto it = names.begin(); it != names.end(); ++it) {
    auto next = std::next(it);
    const uint32_t end = next == names.end() ? code.code_rva + code.code_size : next->first;
    CodeFunction f{it->second.front(), {it->second.begin() + 1, it->second.end()}, it->first, end - it->first, {}};
    CutBlocks(handle, bytes.data() + text->raw_offset + (f.rva - code.code_rva), f);
    code.functions.push_back(std::move(f));
  }
  cs_close(&handle);
  return code;
}

bool CodeFunction::Named(const std::string& n) const {
  return n == name || std::find(aliases.begin(), aliases.end(), n) != aliases.end();
}

ImageCoverage MeasureCoverage(const CodeMap& code, const ExecutedBlocks& executed) {
  // An instruction ran when an executed block covers its first byte.
  auto ran = [&](uint32_t rva) {
    auto it = executed.upper_bound(rva);
    if (it == executed.begin()) return false;
    --it;
    return rva < it->first + it->second;
  };
  ImageCoverage c;
  for (const CodeFunction& f : code.functions) {
    FunctionCoverage fc{&f, {}, 0, 0, false};
    for (const CodeBlock& b : f.blocks) {
      const bool reached = ran(b.rva);
      fc.block_reached.push_back(reached);
      if (b.trap) {
        ++c.traps;
        continue;
      }
      ++fc.blocks;
      if (reached) ++fc.blocks_reached;
    }
    fc.reached = !f.blocks.empty() && fc.block_reached.front();
    c.blocks += fc.blocks;
    c.blocks_reached += fc.blocks_reached;
    if (fc.reached) ++c.functions_reached;
    c.functions.push_back(std::move(fc));
  }
  return c;
}

}  // namespace boardinit
