// Points the load configuration entry of a 64-bit Windows program file at its symbol
// "_load_config_used" (src/platform/win32/load_config.cpp), which the linker of this tool
// chain (GNU ld 2.40) leaves empty. Runs on the build machine, after the link and before
// the symbols are stripped.
//
//     set_load_config <program.exe>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Holds the whole program file; read and write32 take offsets into it, and main writes it back in
// one piece.
std::vector<unsigned char> bytes;

// Assembles a little-endian number of 1 to 4 bytes, starting from the highest byte: 50 45 00 00
// gives 0x4550. An offset past the end throws, which main turns into a message and exit code 1.
std::uint32_t read(std::size_t at, int size) {
    if (at + size > bytes.size()) throw std::out_of_range("past the end of the file");
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
    return value;
}

void write32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<unsigned char>(value >> (8 * i));
}

int fail(const char* why) {
    std::fprintf(stderr, "set_load_config: %s\n", why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 2) return fail("usage: set_load_config <program.exe>");
    {
        std::ifstream in(argv[1], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t pe = read(0x3c, 4);
    if (read(pe, 4) != 0x4550) return fail("not a PE file");
    const std::size_t coff = pe + 4, optional = coff + 20;
    const std::size_t sections = read(coff + 2, 2), symbols = read(coff + 8, 4), symbol_count = read(coff + 12, 4);
    if (read(optional, 2) != 0x20b) return fail("not a 64-bit program");
    // Entries are counted from 0, so entry 10 exists only if the count is at least 11.
    if (read(optional + 108, 4) <= 10) return fail("no load configuration entry");
    const std::size_t section_table = optional + read(coff + 16, 2);
    const std::size_t strings = symbols + symbol_count * 18;
    // Byte 17 of a record counts the auxiliary records after it, which must be skipped because
    // they aren't symbols: a count of 1 advances i by 2.
    for (std::size_t i = 0; i < symbol_count; i += 1 + read(symbols + i * 18 + 17, 1)) {
        const std::size_t symbol = symbols + i * 18;
        std::string name;
        // Names over 8 characters, like the 17 of the one sought, are stored in the string table,
        // with four zero bytes and an offset in their place.
        if (read(symbol, 4) == 0) {
            for (std::size_t at = strings + read(symbol + 4, 4); read(at, 1) != 0; ++at) name += char(bytes[at]);
        } else {
            for (std::size_t at = symbol; at < symbol + 8 && bytes.at(at) != 0; ++at) name += char(bytes[at]);
        }
        const std::size_t section = read(symbol + 12, 2);
        // Section numbers start at 1; 0 means undefined, and the special negative ones read as
        // large unsigned values.
        if (name != "_load_config_used" || section == 0 || section > sections) continue;
        // The symbol's value is an offset within its section, used for both the memory address and
        // the file position. With a section at 0x3000 in memory and 0x1a00 in the file, value 0x40
        // gives 0x3040 and 0x1a40.
        const std::size_t header = section_table + (section - 1) * 40, value = read(symbol + 8, 4);
        const std::uint32_t address = read(header + 12, 4) + static_cast<std::uint32_t>(value);
        const std::uint32_t size = read(read(header + 20, 4) + value, 4);  // the structure's own Size
        write32(optional + 112 + 10 * 8, address);
        write32(optional + 112 + 10 * 8 + 4, size);
        // Opening empties the file, so all reads and checks come before it.
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return out ? 0 : fail("cannot write the file");
    }
    return fail("no symbol _load_config_used");
} catch (const std::exception& error) {
    return fail(error.what());
}
