// A small command-line reader for the archive and picture subcommands: options with values
// may stand anywhere among the operands, "--" ends the options.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace archivefile {

struct Arguments {
    std::vector<std::string> operands;
    std::map<std::string, std::string> values;   // options that take a value
    std::set<std::string> flags;                 // options without a value that were given
    bool help = false;
    std::string error;

    // `withValue` lists the options that take a value (e.g. "--key", "-C"); "--key=K" works too.
    // `withoutValue` lists the plain switches.
    Arguments(int argc, char** argv, const std::set<std::string>& withValue,
              const std::set<std::string>& withoutValue = {})
    {
        bool options = true;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (options && a == "--") {
                options = false;
                continue;
            }
            if (!options || a.size() < 2 || a[0] != '-') {
                operands.push_back(a);
                continue;
            }
            if (a == "--help" || a == "-h") {
                help = true;
                continue;
            }
            std::string name = a, value;
            bool hasValue = false;
            if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                hasValue = true;
            }
            if (!hasValue && withoutValue.count(name)) {
                flags.insert(name);
                continue;
            }
            if (!withValue.count(name)) {
                error = "unknown option '" + name + "'";
                return;
            }
            if (!hasValue) {
                if (i + 1 >= argc) {
                    error = "option '" + name + "' needs a value";
                    return;
                }
                value = argv[++i];
            }
            values[name] = value;
        }
    }

    std::string value(const std::string& name, const std::string& otherwise = "") const
    {
        auto it = values.find(name);
        return it == values.end() ? otherwise : it->second;
    }
};

}  // namespace archivefile
