// cv-routes: the route-order check from the shell.
//
//     cv-routes order < groups.txt
//
// Reads route groups on standard input, one group per line (its full paths separated by spaces),
// and prints them in match order in the same form (exit 0). A conflict prints the CV-ROUTE-004
// text on standard error (exit 1); an empty line or a path not starting with "/" is refused with a
// one-line message naming the line (exit 2).

#include "corvane_ui/navigation/core/RouteOrder.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: cv-routes order < groups\n");
    return 2;
}

int order()
{
    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> lines;
    std::string line;
    for (int number = 1; std::getline(std::cin, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> paths;
        for (std::string path; words >> path;) {
            if (path.front() != '/') {
                std::fprintf(stderr, "cv-routes: line %d: \"%s\" does not start with \"/\"\n", number, path.c_str());
                return 2;
            }
            paths.push_back(path);
        }
        if (paths.empty()) {
            std::fprintf(stderr, "cv-routes: line %d: empty line\n", number);
            return 2;
        }
        groups.push_back(std::move(paths));
    }
    try {
        for (std::size_t index : cv::ui::orderRouteGroups(groups)) {
            std::string out;
            for (auto& path : groups[index])
                out += (out.empty() ? "" : " ") + path;
            std::printf("%s\n", out.c_str());
        }
    } catch (const cv::ui::RouteOrderConflict& conflict) {
        std::fprintf(stderr, "%s\n", conflict.text().c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "order") == 0)
        return order();
    return usage();
}
