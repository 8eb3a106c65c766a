// Every CIF that komavil writes in a test must be one that CIF readers take: it parses with
// gemmi's reader, no loop is empty (gemmi accepts an empty loop, other readers fail on it), and
// every data name is a dictionary's (the core, twinning and modulated structures dictionaries,
// as cod-tools lists them) or komavil's own (_komavil_...).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <gemmi/cif.hpp>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace komavil::testing_support {

// The list of data names that cod-tools (Debian's libcod-tools-perl, which cod-tools needs)
// checks CIF files against.
inline const char* const dictionary_tag_list = "/usr/share/perl5/COD/CIF/Tags/DictTags.pm";

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The names, in lower case (CIF names are not case-sensitive); empty when cod-tools is not
// installed.
inline const std::set<std::string>& dictionary_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> n;
        std::ifstream in(dictionary_tag_list);
        for (std::string line; std::getline(in, line);) {
            const std::size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line[first] != '_')
                continue;
            std::string tag = line.substr(first);
            tag = tag.substr(0, tag.find_first_of(" \t"));
            if (tag.find('[') == std::string::npos)
                n.insert(lower(tag));
        }
        return n;
    }();
    return names;
}

inline void expect_dictionary_name(const std::string& tag) {
    const std::set<std::string>& names = dictionary_names();
    if (names.empty() || tag.starts_with("_komavil_"))
        return;
    EXPECT_TRUE(names.count(lower(tag))) << "no dictionary's data name: " << tag;
}

inline void expect_sound_cif(const std::filesystem::path& path) {
    SCOPED_TRACE(path.string());
    gemmi::cif::Document doc;
    try {
        doc = gemmi::cif::read_file(path.string());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "does not parse as CIF: " << e.what();
        return;
    }
    EXPECT_EQ(doc.blocks.size(), 1u);
    for (const gemmi::cif::Block& block : doc.blocks) {
        EXPECT_LE(block.name.size() + 5, 80u) << "a data block name too long: " << block.name;
        for (const gemmi::cif::Item& item : block.items) {
            if (item.type == gemmi::cif::ItemType::Loop) {
                EXPECT_GT(item.loop.length(), 0u)
                    << "a loop without rows: " << item.loop.tags.front();
                for (const std::string& tag : item.loop.tags)
                    expect_dictionary_name(tag);
            } else if (item.type == gemmi::cif::ItemType::Pair) {
                expect_dictionary_name(item.pair[0]);
            }
        }
    }
}

// Checks each NAME.cif in a folder that a run has just written to.
inline void expect_sound_cif_files(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".cif" && entry.is_regular_file())
            expect_sound_cif(entry.path());
}

} // namespace komavil::testing_support
