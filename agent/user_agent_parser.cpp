#include "user_agent_parser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <string>

namespace vantorel {

struct UserAgentParser::Rule {
    struct CodeFree {
        void operator()(pcre2_code* compiled) const { pcre2_code_free(compiled); }
    };
    std::unique_ptr<pcre2_code, CodeFree> code;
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
constexpr ListForm BrowserList{
    "user_agent_parsers",
    {"family_replacement", "v1_replacement", "v2_replacement", "v3_replacement", nullptr},
    {1, 2, 3, 4, 0}};
constexpr ListForm SystemList{"os_parsers",
                              {"os_replacement", "os_v1_replacement", "os_v2_replacement",
                               "os_v3_replacement", "os_v4_replacement"},
                              {1, 2, 3, 4, 5}};
constexpr ListForm DeviceList{
    "device_parsers",
    {"device_replacement", "brand_replacement", "model_replacement", nullptr, nullptr},
    {1, 0, 1, 0, 0}};

QByteArray bytesOf(const YAML::Node& node) {
    const std::string text = node.as<std::string>();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// One match against the header, its groups at hand.
class Match {
public:
    Match(pcre2_match_data* data, QByteArrayView subject, int pairs)
        : ovector_(pcre2_get_ovector_pointer(data)), subject_(subject), pairs_(pairs) {}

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
                const bool caseless = item["regex_flag"] && bytesOf(item["regex_flag"]) == "i";
                int error = 0;
                PCRE2_SIZE at = 0;
                pcre2_code* code = pcre2_compile(
                    reinterpret_cast<PCRE2_SPTR>(pattern.constData()), PCRE2_SIZE(pattern.size()),
                    caseless ? PCRE2_CASELESS : 0, &error, &at, nullptr);
                if (!code) {
                    if (parser.skipped_++ == 0) {
                        PCRE2_UCHAR message[256];
                        pcre2_get_error_message(error, message, sizeof message);
                        parser.firstSkipped_ = pattern + ": " +
                                               reinterpret_cast<const char*>(message) + " at " +
                                               QByteArray::number(qulonglong(at));
                    }
                    continue;
                }
                // Without the JIT (a system that refuses it) PCRE2 interprets.
                pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
                Rule rule;
                rule.code.reset(code);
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
        why = QByteArray(path) + ": " + e.what();
        return std::nullopt;
    }
    return parser;
}

UserAgent UserAgentParser::parse(QByteArrayView header) const {
    const QByteArrayView subject = header.first(std::min(header.size(), ReadBytes));
    struct DataFree {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    const std::unique_ptr<pcre2_match_data, DataFree> data(pcre2_match_data_create(10, nullptr));
    // A pattern that would walk too long on a hostile header counts as no match.
    thread_local const std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)> limits =
        [] {
            pcre2_match_context* context = pcre2_match_context_create(nullptr);
            pcre2_set_match_limit(context, 100'000);
            pcre2_set_depth_limit(context, 10'000);
            return std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)>(
                context, pcre2_match_context_free);
        }();
    // The first rule of `rules` that matches gives the fields in `into`, in
    // the list's order; the family (the first) stays "Other" where the rule
    // gives none.
    const auto read = [&](const std::vector<Rule>& rules, const ListForm& form,
                          std::initializer_list<QByteArray*> into) {
        for (const Rule& rule : rules) {
            const int pairs =
                pcre2_match(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                            PCRE2_SIZE(subject.size()), 0, 0, data.get(), limits.get());
            if (pairs <= 0)
                continue;
            const Match match(data.get(), subject, pairs);
            std::size_t f = 0;
            for (QByteArray* field : into) {
                QByteArray value = match.field(rule.replacements[f], form.groups[f]);
                if (f++ > 0 || !value.isEmpty())
                    *field = std::move(value);
            }
            return;
        }
    };
    UserAgent agent;
    read(browsers_, BrowserList, {&agent.browser, &agent.browserMajor});
    read(systems_, SystemList, {&agent.os, &agent.osMajor});
    read(devices_, DeviceList, {&agent.device, &agent.deviceBrand, &agent.deviceModel});
    return agent;
}

} // namespace vantorel
