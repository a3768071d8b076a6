/*
 * Turns uap-core's YAML file into three ordered rule lists and reads headers with them. Loading
 * compiles each regex and stores its replacements by field position, following a table that
 * describes the list's keys. Parsing walks each list on its own until a rule matches, then builds
 * each field from the replacement or, without one, from a default group. Field positions in the
 * tables, the rules and the parse calls must therefore agree.
 */
#include "user_agent_parser.h"

#include "pattern.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <string>

namespace vantorel {

struct UserAgentParser::Rule {
    Pattern pattern;
    // The replacements of the list's fields in order, none where the file
    // gives none.
    std::array<std::optional<QByteArray>, 5> replacements;
};

namespace {

// A list of the file: its key, its fields' replacement keys, and the group
// each field takes where it has no replacement (0: none).
struct ListForm {
    const char* key;
    std::array<const char*, 5> replacements;
    std::array<int, 5> groups;
};
// Families and versions come from groups 1 to 4 by default; the null key marks a slot this list
// does not use. parse() asks for the first two fields only.
constexpr ListForm BrowserList{
    "user_agent_parsers",
    {"family_replacement", "v1_replacement", "v2_replacement", "v3_replacement", nullptr},
    {1, 2, 3, 4, 0}};
constexpr ListForm SystemList{"os_parsers",
                              {"os_replacement", "os_v1_replacement", "os_v2_replacement",
                               "os_v3_replacement", "os_v4_replacement"},
                              {1, 2, 3, 4, 5}};
// Family and model both default to group 1, while the brand has no default: without replacements,
// a rule capturing "Nexus 5" gives that as family and model, and an empty brand.
constexpr ListForm DeviceList{
    "device_parsers",
    {"device_replacement", "brand_replacement", "model_replacement", nullptr, nullptr},
    {1, 0, 1, 0, 0}};

// Throws a YAML::Exception where the node is missing or is a list or map, which load() turns into
// a refusal of the whole file.
QByteArray bytesOf(const YAML::Node& node) {
    const std::string text = node.as<std::string>();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// One match against the header, its groups at hand.
class Match {
public:
    // Holds pointers into the match data and the header, so it is valid only until the next match
    // into the same data.
    Match(pcre2_match_data* data, QByteArrayView subject, int pairs)
        : ovector_(pcre2_get_ovector_pointer(data)), subject_(subject), pairs_(pairs) {}

    // Offsets of group n stand at 2n and 2n + 1. Group 0, the whole match, is refused because the
    // tables use 0 for "no default". Groups past the last one set lie beyond `pairs_`, while an
    // unset group before it holds PCRE2_UNSET.
    QByteArrayView group(int n) const {
        if (n <= 0 || n >= pairs_ || ovector_[2 * n] == PCRE2_UNSET)
            return {};
        return subject_.sliced(qsizetype(ovector_[2 * n]),
                               qsizetype(ovector_[2 * n + 1] - ovector_[2 * n]));
    }

    // A field: its replacement with $1 to $9 put in, or its group; trimmed.
    QByteArray field(const std::optional<QByteArray>& replacement, int defaultGroup) const {
        if (!replacement)
            return group(defaultGroup).toByteArray().trimmed();
        QByteArray out;
        const QByteArray& form = *replacement;
        for (qsizetype i = 0; i < form.size(); ++i) {
            // With group 1 "SM-G960F", "Samsung $1" becomes "Samsung SM-G960F". A '$' at the end
            // or before anything but 1 to 9 is copied as it is. An unset group adds nothing, and
            // the trim then removes a space left at either end.
            if (form[i] == '$' && i + 1 < form.size() && form[i + 1] >= '1' && form[i + 1] <= '9') {
                out += group(form[i + 1] - '0');
                ++i;
            } else
                out += form[i];
        }
        return out.trimmed();
    }

private:
    const PCRE2_SIZE* ovector_;
    QByteArrayView subject_;
    int pairs_;
};

} // namespace

// Defined here, where Rule is complete, as the vectors of rules need it to be.
UserAgentParser::UserAgentParser() = default;
UserAgentParser::UserAgentParser(UserAgentParser&&) noexcept = default;
UserAgentParser& UserAgentParser::operator=(UserAgentParser&&) noexcept = default;
UserAgentParser::~UserAgentParser() = default;

std::optional<UserAgentParser> UserAgentParser::load(const char* path, QByteArray& why) {
    UserAgentParser parser;
    try {
        const YAML::Node root = YAML::LoadFile(path);
        const auto readList = [&](const ListForm& form, std::vector<Rule>& rules) {
            const YAML::Node list = root[form.key];
            if (!list.IsSequence())
                throw YAML::Exception(YAML::Mark::null_mark(), std::string("no list ") + form.key);
            for (const YAML::Node& item : list) {
                const QByteArray pattern = bytesOf(item["regex"]);
                // Only the exact flag "i" makes a pattern caseless; another value is passed over.
                const bool caseless = item["regex_flag"] && bytesOf(item["regex_flag"]) == "i";
                QByteArray complaint;
                std::optional<Pattern> compiled = Pattern::compile(pattern, caseless, complaint);
                // A refused pattern costs only its own rule; the first complaint is kept and the
                // rest are counted.
                if (!compiled) {
                    if (parser.skipped_++ == 0)
                        parser.firstSkipped_ = pattern + ": " + complaint;
                    continue;
                }
                Rule rule{std::move(*compiled), {}};
                // An absent or null key leaves the slot unset, so the field falls back on its
                // group. An empty string does fill the slot, and makes the field empty instead.
                for (std::size_t f = 0; f < form.replacements.size(); ++f)
                    if (form.replacements[f] && item[form.replacements[f]] &&
                        !item[form.replacements[f]].IsNull())
                        rule.replacements[f] = bytesOf(item[form.replacements[f]]);
                rules.push_back(std::move(rule));
            }
        };
        readList(BrowserList, parser.browsers_);
        readList(SystemList, parser.systems_);
        readList(DeviceList, parser.devices_);
    } catch (const YAML::Exception& e) {
        // The half-filled parser is local and is dropped here, so callers never see a partial set
        // of lists.
        why = QByteArray(path) + ": " + e.what();
        return std::nullopt;
    }
    return parser;
}

UserAgent UserAgentParser::parse(QByteArrayView header) const {
    const QByteArrayView subject = header.first(std::min(header.size(), ReadBytes));
    // Ten pairs hold the whole match and groups 1 to 9, all that a replacement can name. The same
    // room serves each rule in turn.
    const MatchData data = matchData(10);
    // The first rule of `rules` that matches gives the fields in `into`, in
    // the list's order; the family (the first) stays "Other" where the rule
    // gives none.
    const auto read = [&](const std::vector<Rule>& rules, const ListForm& form,
                          std::initializer_list<QByteArray*> into) {
        for (const Rule& rule : rules) {
            const int pairs = rule.pattern.match(subject, data.get());
            if (pairs == 0)
                continue;
            const Match match(data.get(), subject, pairs);
            std::size_t f = 0;
            for (QByteArray* field : into) {
                QByteArray value = match.field(rule.replacements[f], form.groups[f]);
                // `f++` stands first so that it runs for every field, stored or not, and keeps the
                // index in step with `into`.
                if (f++ > 0 || !value.isEmpty())
                    *field = std::move(value);
            }
            // Rule order decides: later rules are not tried, even if this one left fields empty.
            return;
        }
    };
    UserAgent agent;
    // The three lists are read independently, so a header with no matching device rule still gets
    // its browser and system.
    read(browsers_, BrowserList, {&agent.browser, &agent.browserMajor});
    read(systems_, SystemList, {&agent.os, &agent.osMajor});
    read(devices_, DeviceList, {&agent.device, &agent.deviceBrand, &agent.deviceModel});
    return agent;
}

} // namespace vantorel
