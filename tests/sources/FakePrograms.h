#pragma once
// Made-up programs for the scans' tests: shell scripts in a folder of their
// own, removed with it.

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A folder of made-up programs.
class FakePrograms {
public:
    FakePrograms() {
        char dir[] = "/tmp/tg-programs-XXXXXX";
        root_ = ::mkdtemp(dir);
    }
    ~FakePrograms() { [[maybe_unused]] int r = std::system(("rm -rf '" + root_ + "'").c_str()); }

    // A shell script named name; returns its path.
    std::string Script(const std::string& name, const std::string& body) const {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }

private:
    std::string root_;
};
