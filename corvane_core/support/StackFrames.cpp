/*
 * Turns captured return addresses into readable stack frames. Each line is parsed into address,
 * symbol and module; a line that does not parse is copied through. A parsed address is looked up
 * with dladdr for its module and with libbacktrace for source positions and a symbol, falling back
 * step by step to the captured text and finally to module plus offset. Lookup errors are
 * swallowed, so a failed lookup costs detail and not the frame.
 */
#include "corvane_core/support/StackFrames.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace cv {

namespace {

void ignoreBacktraceError(void*, const char*, int) { }

backtrace_state* backtraceState()
{
    // Created once and kept for the process, because libbacktrace has no call to free a state. The
    // 1 asks for a state that several threads may use.
    static backtrace_state* state = backtrace_create_state(nullptr, 1, ignoreBacktraceError, nullptr);
    return state;
}

// This file's own path names the source folder: "<root>/corvane_core/support/StackFrames.cpp".
std::string_view sourceRoot()
{
    // Compiled as "/src/corvane_core/support/StackFrames.cpp", this gives "/src/". When the
    // compiler was given another form of path the root is empty and paths stay unchanged, so tail
    // must follow this source if it moves.
    constexpr std::string_view file = __FILE__;
    constexpr std::string_view tail = "corvane_core/support/StackFrames.cpp";
    if (file.size() > tail.size() && file.substr(file.size() - tail.size()) == tail)
        return file.substr(0, file.size() - tail.size());
    return {};
}

std::string demangled(std::string_view name)
{
    std::string raw(name);
    // The demangler also accepts bare type encodings, so a C function named "i" would come out as
    // "int" without this check.
    if (raw.rfind("_Z", 0) != 0)
        return raw;
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : raw;
}

// A function text never holds white space before "(": the frame form's " (" stays the one separator
// ("std::function<void ()>" becomes "std::function<void()>").
std::string cleanFunction(std::string name)
{
    std::string out;
    for (char c : name) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        if (c == '(')
            while (!out.empty() && out.back() == ' ')
                out.pop_back();
        out += c;
    }
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return "<unknown>";
    out.erase(0, first);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string baseName(std::string_view path)
{
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isSystemModule(std::string_view module)
{
    // The closing slash keeps a folder such as "/library/" from matching "/lib/".
    for (std::string_view prefix : { "/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/" })
        if (module.rfind(prefix, 0) == 0)
            return true;
    return false;
}

struct SourceFrame {
    std::string function;
    std::string file;
    int line = 0;
};

int collectSourceFrame(void* data, uintptr_t, const char* file, int line, const char* function)
{
    auto* frames = static_cast<std::vector<SourceFrame>*>(data);
    frames->push_back({ function ? function : "", file ? file : "", line });
    // Zero tells libbacktrace to go on, which delivers the remaining inlined frames of the same
    // address.
    return 0;
}

void collectSymbol(void* data, uintptr_t, const char* name, uintptr_t, uintptr_t)
{
    if (name)
        *static_cast<std::string*>(data) = name;
}

struct CapturedLine {
    uintptr_t address = 0;
    std::string symbol;
    std::string module;
};

// "#N 0xADDR in SYMBOL (MODULE)"
std::optional<CapturedLine> parseCapturedLine(std::string_view line)
{
    std::size_t pos = 0;
    if (line.empty() || line[pos++] != '#')
        return std::nullopt;
    std::size_t digits = pos;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])))
        ++pos;
    if (pos == digits || line.substr(pos, 3) != " 0x")
        return std::nullopt;
    pos += 1;
    // The first " in " and the last " (" are the separators, so a symbol may contain " (" itself:
    // "#2 0x4f10 in f (int) (/usr/lib/libx.so)" yields the symbol "f (int)" and the module
    // "/usr/lib/libx.so".
    std::size_t end = line.find(" in ", pos);
    std::size_t open = line.rfind(" (");
    if (end == std::string_view::npos || open == std::string_view::npos || open < end || line.back() != ')')
        return std::nullopt;
    CapturedLine out;
    std::string address(line.substr(pos, end - pos));
    char* stop = nullptr;
    // Base 16 accepts the "0x" prefix. The whole text must be consumed, and zero is refused, since
    // resolve subtracts one from the address.
    out.address = static_cast<uintptr_t>(std::strtoull(address.c_str(), &stop, 16));
    if (!stop || *stop != '\0' || out.address == 0)
        return std::nullopt;
    out.symbol = std::string(line.substr(end + 4, open - end - 4));
    out.module = std::string(line.substr(open + 2, line.size() - open - 3));
    return out;
}

std::string hexOffset(uintptr_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The body runs at least once, so zero gives "0x0"; 42 puts down "a", then "2" before it, for
    // "0x2a".
    do {
        out.insert(out.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value);
    return "0x" + out;
}

std::vector<std::string> resolve(const CapturedLine& captured)
{
    // A return address points after the call; look up the call itself.
    uintptr_t pc = captured.address - 1;
    Dl_info info {};
    bool known = dladdr(reinterpret_cast<void*>(captured.address), &info) != 0;
    // The loader's path for the address wins over the module text in the capture.
    std::string module = known && info.dli_fname && *info.dli_fname ? info.dli_fname : captured.module;
    if (module == "<unknown>")
        module.clear();
    std::string moduleName = module.empty() ? std::string("<unknown>") : baseName(module);

    std::string symbol;
    std::vector<SourceFrame> sources;
    if (auto* state = backtraceState()) {
        backtrace_pcinfo(state, pc, collectSourceFrame, ignoreBacktraceError, &sources);
        backtrace_syminfo(state, pc, collectSymbol, ignoreBacktraceError, &symbol);
    }
    // Sources of a name in order: libbacktrace, the captured text, then dladdr.
    if (symbol.empty() && captured.symbol != "<unknown>")
        symbol = captured.symbol;
    if (symbol.empty() && known && info.dli_sname)
        symbol = info.dli_sname;
    // With no name at all, address 0x7f0000001a2b in a libx.so loaded at 0x7f0000000000 reads
    // "libx.so+0x1a2b". An address in no known module is written whole.
    std::string fallbackFunction = symbol.empty()
        ? moduleName + "+" + hexOffset(known ? captured.address - reinterpret_cast<uintptr_t>(info.dli_fbase) : captured.address)
        : demangled(symbol);

    std::vector<std::string> out;
    bool system = isSystemModule(module);
    for (const auto& source : sources) {
        // Without debug information libbacktrace reports an entry with neither file nor function;
        // skipping it leaves the choice to the fallback below.
        if (source.file.empty() && source.function.empty())
            continue;
        std::string function = source.function.empty() ? fallbackFunction : demangled(source.function);
        std::string where = !system && !source.file.empty()
            ? projectRelativePath(source.file) + (source.line > 0 ? ":" + std::to_string(source.line) : "")
            : moduleName;
        out.push_back(cleanFunction(function) + " (" + where + ")");
    }
    // A captured line always yields at least one frame.
    if (out.empty())
        out.push_back(cleanFunction(fallbackFunction) + " (" + moduleName + ")");
    return out;
}

} // namespace

std::string projectRelativePath(std::string_view path)
{
    auto root = sourceRoot();
    // A path equal to the root is left alone, as it would otherwise become empty.
    if (!root.empty() && path.size() > root.size() && path.substr(0, root.size()) == root)
        return std::string(path.substr(root.size()));
    return std::string(path);
}

std::string symbolizeStackText(std::string_view stackText)
{
    std::string out;
    int index = 0;
    std::size_t start = 0;
    while (start < stackText.size()) {
        std::size_t end = stackText.find('\n', start);
        if (end == std::string_view::npos)
            end = stackText.size();
        std::string_view line = stackText.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto captured = parseCapturedLine(line)) {
            // One address may expand to several frames, so numbers are counted here: if the first
            // gives #0 and #1, the next starts at #2. Lines copied through use no number.
            for (const auto& frame : resolve(*captured))
                out += "#" + std::to_string(index++) + " " + frame + "\n";
        } else if (!line.empty()) {
            out += std::string(line) + "\n";
        }
    }
    return out;
}

} // namespace cv
