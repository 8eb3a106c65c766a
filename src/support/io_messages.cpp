#include "support/io_messages.h"

#include <ostream>

namespace komavil {

void StreamMessages::error_message(std::string_view message) {
    out_ << prefix_ << message << '\n';
}
void StreamMessages::info_message(std::string_view message) {
    out_ << prefix_ << message << '\n';
}

} // namespace komavil
