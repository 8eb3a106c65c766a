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
    return 0;
}
