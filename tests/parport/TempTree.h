#pragma once
// A throw-away folder standing in for /dev, /proc or /dev/mem, and a few
// helpers the backend tests share.

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tg-parport-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::string Path(const std::string& relative = "") const { return root_ + "/" + relative; }

    // Writes a file (binary), creating its folders.
    void Write(const std::string& relative, const std::string& content) const {
        const std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    void MakeFolder(const std::string& relative) const {
        std::filesystem::create_directories(Path(relative));
    }
    void MakeFifo(const std::string& relative) const { mkfifo(Path(relative).c_str(), 0600); }

    // A base-addr file for parport(n-1) under this tree as /proc.
    void WriteBaseAddr(int n, const std::string& content) const {
        Write("sys/dev/parport/parport" + std::to_string(n - 1) + "/base-addr", content);
    }

private:
    std::string root_;
};

// Open file descriptors of this process, to catch a claim that leaks one.
inline int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// Whether this machine has a parallel port device at all; the tests that
// use the real /dev only make sense without one.
inline bool MachineHasParallelPort() {
    for (int i = 0; i < 3; ++i)
        if (access(("/dev/parport" + std::to_string(i)).c_str(), F_OK) == 0)
            return true;
    return false;
}
