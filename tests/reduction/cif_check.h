// Every CIF that komavil writes in a test must be one that CIF readers take: it parses with
// gemmi's reader, and no loop is empty (gemmi accepts an empty loop, other readers fail on it).
#pragma once

#include <filesystem>
#include <gemmi/cif.hpp>
#include <gtest/gtest.h>
#include <string>

namespace komavil::testing_support {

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
        for (const gemmi::cif::Item& item : block.items) {
            if (item.type == gemmi::cif::ItemType::Loop) {
                EXPECT_GT(item.loop.length(), 0u)
                    << "a loop without rows: " << item.loop.tags.front();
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
