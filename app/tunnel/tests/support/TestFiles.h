#pragma once
// Files in the tunnel tests: a temporary folder removed with its contents, whole-file and line reads.

#include "corvane_core/support/Value.h"
#include "corvane_core/tests/support/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace kestrine::testing {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tunnel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

    // Writes a file under the folder (its parent folders made) and answers its path.
    std::string write(const std::string& name, std::string_view content) const
    {
        std::string path = file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string write(const std::string& name, const cv::Bytes& content) const
    {
        return write(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    }
    // A file of that size that takes no disk space.
    std::string sparse(const std::string& name, off_t size) const
    {
        std::string path = file(name);
        std::ofstream(path, std::ios::binary).close();
        if (::truncate(path.c_str(), size) != 0)
            throw std::runtime_error("truncate failed");
        return path;
    }

private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
using cv::testing::readText;

// The lines of a text file, without their line ends; none when it cannot be read.
inline std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace kestrine::testing
