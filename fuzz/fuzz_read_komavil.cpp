// Feeds arbitrary bytes to the job file reader as the content of a job file, then writes the
// job it left behind. Beyond crashes and undefined behaviour it checks what the rest of the
// program relies on after any read.

#include "job/data_param.h"
#include "jobfile/komavil_file.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

class QuietMessages : public komavil::Messages {
public:
    void error_message(std::string_view) override { ++count; }
    void info_message(std::string_view) override { ++count; }
    int count = 0;
};

void require(bool condition) {
    if (!condition)
        std::abort();
}

// True when a number line of the job file text holds a field that cannot be read back: a
// field of asterisks, or a 12-character field that a wide value fills so that it runs into
// the field before it. The format allows both; every other line must read back.
bool has_unreadable_field(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "TITLE" || key == "INPFIL" || key == "OUTFIL" || key == "SPGR" ||
            key.starts_with("TWIN_nam") || key == "TWIN_mac" || key == "TWIN_spg")
            continue;
        if (value.find('*') != std::string::npos)
            return true;
        if (key == "CELL" || key == "TRANSF" || key == "KVEC" || key == "TWIN_trf" ||
            key == "TWIN_mat" || key == "TWIN_ubm")
            for (std::size_t at = 12; at < value.size(); at += 12)
                if (value[at] != ' ')
                    return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace komavil;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    JobParams p;
    QuietMessages messages;
    read_komavil_stream(in, p, messages);

    // The form and the writer rely on the domain bound; a failure shows exactly one message.
    require(p.nmat >= 0 && p.nmat <= nmax);
    require(p.exit_code == 0 ? messages.count == 0 : p.exit_code == -1 && messages.count == 1);
    require(p.exit_code != 0 || (p.itwin >= 0 && p.itwin <= 3));
    // Texts come out as UTF-8, whatever the bytes were.
    for (std::string_view text :
         {std::string_view(p.title), std::string_view(p.spgr), std::string_view(p.file_dat),
          std::string_view(p.file_out), std::string_view(p.twin_name), std::string_view(p.twin_SpG),
          std::string_view(p.machine)})
        require(is_valid_utf8(text));

    const std::string text = komavil_file_text(p);
    require(!text.empty() && text.back() == '\n');

    // What was read and is written again must open again (the Save after an Open), except a
    // twin law read without a type: it is written as type 0, which the reader refuses.
    const bool untyped_twin_law = p.twinned && p.itwin == 0;
    if (p.exit_code == 0 && !untyped_twin_law && !has_unreadable_field(text)) {
        std::istringstream again(text);
        JobParams back;
        QuietMessages quiet;
        read_komavil_stream(again, back, quiet);
        require(back.exit_code == 0);
    }
    return 0;
}
