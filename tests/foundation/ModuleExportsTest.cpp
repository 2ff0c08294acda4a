// The dynamic symbol tables of the built modules: each exports exactly the
// two entry functions.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Platform/Win32/LibraryLoader.h"

namespace {

// The names of the functions a 64-bit ELF shared object defines and exports.
std::set<std::string> ExportedFunctions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A missing, short or non-ELF file gives an empty set, which then fails the comparison with the
  // two expected names.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Headers are copied out with memcpy because the byte buffer promises no alignment for them. The
  // step is the entry size the file itself declares.
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // In a dynamic symbol section sh_link is the index of its string table, and each st_name is an
    // offset into that table.
    Elf64_Shdr strtab = section(sh.sh_link);
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + sh.sh_offset + off, sizeof sym);
      // Weak functions count as well as global ones. Hidden, internal and protected symbols do
      // not.
      bool exported = ELF64_ST_BIND(sym.st_info) != STB_LOCAL && ELF64_ST_VISIBILITY(sym.st_other) == STV_DEFAULT;
      // Undefined entries are imports, and data symbols are not functions, so neither can upset
      // the exact comparison below.
      if (exported && sym.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(sym.st_info) == STT_FUNC) {
        names.insert(file.data() + strtab.sh_offset + sym.st_name);
      }
    }
  }
  return names;
}

}  // namespace

TEST(ModuleExports, OnlyTheEntryFunctions) {
  const std::set<std::string> expected = {"VQCreateObject", "VQCanUnloadNow"};
  for (const char* file : {"libExchangeBackup.so", "Tessam.so", "Orlund.so", "Dravix.so", "Korrel.so", "Pelvra.so"}) {
    EXPECT_EQ(ExportedFunctions(LibraryLoader::ModuleFolder() + "/" + file), expected) << file;
  }
}
