/*
 * Turns the argument list into a CommandLine. Options are collected in one pass; then help wins
 * over version, and both win before any operand check. Otherwise exactly one non-empty job code
 * must remain. --symmetry excludes --formula and --z, which are parsed and checked only for a run.
 * Every problem gives the usage_error action with its reason in error.
 */
#include "reduction/command_line.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace komavil::reduction {

namespace {

CommandLine usage_error(std::string why) {
    CommandLine c;
    c.action = CommandLine::Action::usage_error;
    c.error = std::move(why);
    return c;
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine c;
    bool symmetry = false, help = false, version = false;
    std::optional<std::string> formula, z;
    std::vector<std::string> operands;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
            break;
        }
        // A lone "-" or anything that does not start with '-' is an operand, so operands may stand
        // between options.
        if (a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        // --name=value or --name value for the options that take one.
        const std::size_t eq = a.find('=');
        const std::string option = a.substr(0, eq);
        // Called only for options that take a value. Without '=' it consumes the next argument and
        // advances i past it.
        const auto value = [&]() -> std::optional<std::string> {
            if (eq != std::string::npos)
                return a.substr(eq + 1);
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        if (option == "--formula" || option == "--z") {
            const std::optional<std::string> v = value();
            if (!v)
                return usage_error("the option " + option + " needs a value");
            (option == "--formula" ? formula : z) = *v;
        } else if (eq != std::string::npos) {
            return usage_error("the option " + option + " takes no value");
        } else if (a == "-h" || a == "--help") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--symmetry") {
            symmetry = true;
        } else {
            return usage_error("unknown option " + a);
        }
    }
    if (help) {
        c.action = CommandLine::Action::help;
        return c;
    }
    if (version) {
        c.action = CommandLine::Action::version;
        return c;
    }
    // A single empty operand is refused as well.
    if (operands.size() != 1 || operands[0].empty())
        return usage_error(operands.empty() ? "expected a job code (komavil CODE reads CODE.kvl)"
                                            : "expected one job code, not " +
                                                  std::to_string(operands.size()) + " arguments");
    c.code = operands[0];
    if (symmetry) {
        if (formula || z)
            return usage_error("--formula and --z are for the reduction, not --symmetry");
        c.action = CommandLine::Action::symmetry;
        return c;
    }
    if (formula) {
        std::string why;
        std::optional<Formula> f = parse_formula(*formula, why);
        if (!f)
            return usage_error(why);
        c.shelx.formula = std::move(*f);
    }
    if (z) {
        double v = 0;
        // from_chars must consume the whole text, so "2x" and " 2" fail. Zero, negatives, NaN,
        // infinity and values above 1e6 are refused, while "0.5" gives 0.5.
        const auto res = std::from_chars(z->data(), z->data() + z->size(), v);
        if (res.ec != std::errc() || res.ptr != z->data() + z->size() || !(v > 0) ||
            !std::isfinite(v) || v > 1e6)
            return usage_error("--z needs a positive number of formula units, not \"" + *z + "\"");
        c.shelx.z = v;
    }
    return c;
}

} // namespace komavil::reduction
