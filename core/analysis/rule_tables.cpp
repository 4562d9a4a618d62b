#include "core/analysis/rule_tables.hpp"

#include <array>
#include <span>
#include <string>

#include "core/analysis/analyzer.hpp"

namespace qh {

namespace {

constexpr auto I = PatternCase::Insensitive;
constexpr auto S = PatternCase::Sensitive;

// Memory RE2 may use per pattern for its program and lazily built DFA states.
constexpr std::int64_t kPatternMemoryBudget = 8 << 20;

struct CategorySource {
    std::string_view key;
    PatternSource source;
};

struct ActionSource {
    PatternSource source;
    std::string_view action;
};

constexpr std::array<CategorySource, 6> kCategorySources{{
    {"versicherung",
     {"category versicherung",
      "versicherung|police|schadennummer|schadenmeldung|deckungszusage|versicherungsschein|insurance claim",
      I}},
    // "uni" followed by a hyphen or space must start a word: without the
    // boundary the alternative would also fire inside "Juni " and "Juni-" and
    // file every message that names that month under studies.
    {"studium",
     {"category studium",
      R"(seminar|klausur|\buni[- ]|universität|hochschule|prüfungsamt|immatrikulation|hausarbeit|moodle|vorlesung|semester)",
      I}},
    {"reisen",
     {"category reisen",
      "boarding|check[ "
      "-]?in|reisebuchung|hotelbuchung|reservierungsnummer|flugnummer|bahnticket|zugverbindung|"
      "buchungscode",
      I}},
    {"einkauf",
     {"category einkauf",
      "bestellung|bestellnummer|sendungsverfolgung|paket|versandbestätigung|zustellung|retoure|order number|"
      "tracking number",
      I}},
    {"finanzen",
     {"category finanzen",
      "zahlungserinnerung|mahnung|kontoauszug|rechnung|abbuchung|lastschrift|vertragsverlängerung|"
      "monatlicher "
      "beitrag|stromvertrag",
      I}},
    {"beruf",
     {"category beruf",
      "bewerbung|vorstellungsgespräch|projekt|kundentermin|besprechung|teammeeting|freigabe|arbeitsvertrag|"
      "dienstplan|job interview",
      I}},
}};

// Every rule files under a category key; the default one is left to no rule.
consteval bool rulesUseCategoryKeys() {
    for (const auto& rule : kCategorySources) {
        if (rule.key == kDefaultCategory) return false;
        bool known = false;
        for (std::string_view key : kCategoryKeys)
            known = known || key == rule.key;
        if (!known) return false;
    }
    return true;
}
static_assert(rulesUseCategoryKeys());

constexpr std::array<ActionSource, 5> kActionSources{{
    {{"action signature",
      "unterschrift (fehlt|erforderlich)|(?:bitte|please|muss).{0,110}(?:unterschreiben|sign the)", I},
     "Angeforderte Unterschrift prüfen"},
    {{"action documents",
      "fehlende.{0,45}(?:unterlagen|belege|dokumente)|(?:bitte|please|muss).{0,140}(?:einreichen|hochladen|"
      "nachreichen|einsenden|submit|upload)",
      I},
     "Unterlagen und Abgabe prüfen"},
    {{"action payment",
      "mahnung|zahlungsaufforderung|(?:bitte|please|muss).{0,90}(?:überweisen|bezahlen|begleichen|make "
      "payment)",
      I},
     "Zahlung und Angaben prüfen"},
    {{"action reply",
      "rückmeldung (erbeten|erforderlich)|rückrufwunsch|(?:bitte|please|muss).{0,100}(?:antworten|bestätigen|"
      "zurückrufen|melden|reply|respond|confirm)",
      I},
     "Rückmeldung prüfen"},
    {{"action original", "kündigung|widerruf|personenschaden|schadenmeldung|deckungsablehnung|fristablauf",
      I},
     "Vorgang im Original prüfen"},
}};

constexpr PatternSource kSecurity{
    "security",
    "neue.{0,18}(?:iban|bankverbindung)|geänderte.{0,18}(?:iban|bankverbindung)|kontosperrung|verdächtige "
    "anmeldung|unusual sign.in",
    I};
constexpr PatternSource kUrgent{
    "urgent",
    "akut(?:e|er|es)? (?:gefahr|notfall)|wasser (?:läuft|tritt) (?:gerade|noch|weiter)|dringende? "
    "(?:handlung|sicherheitswarnung)",
    I};
constexpr PatternSource kNoise{
    "noise",
    "newsletter|gewinnspiel|weekly digest|out of office|abwesenheitsnotiz|sale endet|abmelden|unsubscribe",
    I};
constexpr PatternSource kGreeting{
    "greeting",
    R"(^(?:hallo|guten tag|liebe|lieber|sehr geehrte[rs]?|hi|hello|dear)\b.{0,80}[,.!]?$|^(?:datenschutz|dies ist eine automatisch|view in browser|unsubscribe|abmelden)\b)",
    I};

constexpr PatternSource kQuote{
    "quote",
    R"(^(?:>|--\s*$|am .+ schrieb .+:$|on .+ wrote:$|--+\s*(?:ursprüngliche nachricht|forwarded|original message)|mit freundlichen grüßen|beste grüße|viele grüße|best regards))",
    I};
constexpr PatternSource kSentence{"sentence", R"([.!?]\s+\p{Lu})", S};
// A pattern text with the German month names as alternatives in the middle,
// built at compile time: the two patterns below share them so that a sentence
// is kept whole exactly where a date can be read.
class MonthPattern {
  public:
    consteval MonthPattern(std::string_view before, std::string_view after) {
        append(before);
        for (std::size_t i = 0; i < kGermanMonthNames.size(); ++i) {
            if (i > 0) append("|");
            append(kGermanMonthNames[i]);
        }
        append("|");
        append(kGermanMonthAsciiSpelling);
        append(after);
    }
    constexpr std::string_view text() const { return {chars_.data(), size_}; }

  private:
    consteval void append(std::string_view part) {
        for (char c : part)
            chars_.at(size_++) = c; // too small a buffer fails to compile
    }
    std::array<char, 256> chars_{};
    std::size_t size_ = 0;
};

// Anchored at the upper-case letter of a sentence match: a month name of the
// long date form ("15. März 2025"), not continued by a further letter. Such a
// match is no sentence end when the full stop closes a day number.
constexpr MonthPattern kMonthNameStartText{"^(?:", R"()(?:\P{L}|$))"};
constexpr PatternSource kMonthNameStart{"month name start", kMonthNameStartText.text(), I};
constexpr PatternSource kLink{"link", R"(https?://\S+)", I};
// At least kIbanMinDigits digits; keep the two in step.
constexpr PatternSource kIban{"iban", R"(\b[A-Z]{2}\s*\d{2}(?:\s*\d{4}){3,6}(?:\s*\d{2})?\b)", S};

constexpr PatternSource kDeadlineLead{
    "deadline lead-in",
    R"(\b(?:spätestens(?:\s+(?:am|bis(?:\s+zum)?))?|bis(?:\s+(?:zum|einschließlich))?|fällig(?:\s+(?:am|bis(?:\s+zum)?))?|frist(?:ende|ablauf)?(?:\s+(?:ist|endet|am|bis))*|due(?:\s+(?:by|on))?|no later than|deadline|reply by|submit by|respond by)\s*[:–-]?\s*)",
    I};
constexpr PatternSource kDeadlineWord{
    "deadline word",
    R"(frist(?:ende|ablauf)?|fällig|deadline|no later than|submit by|respond by|reply by|due\b)", I};
constexpr PatternSource kRequest{"request",
                                 "bitte|please|muss|müssen|erforderlich|einreichen|einzureichen|einsenden|"
                                 "antworten|anmelden|zurückschicken|"
                                 "zahlen|kündigen|widerrufen|überweisen|submit|reply|confirm|respond|pay",
                                 I};
constexpr PatternSource kNoDeadline{"no deadline",
                                    "keine (?:feste )?frist|(?:schon|bereits) "
                                    "(?:abgelaufen|erledigt|bezahlt)|voraussichtlich|(?:kommt|trifft|wird)"
                                    ".{0,38}(?:zugestellt|geliefert|eintreffen)",
                                    I};
constexpr PatternSource kIsoDate{"iso date", R"(^(\d{4})-(\d{2})-(\d{2})(?:\D|$))", S};
constexpr PatternSource kNumericDate{"numeric date", R"(^(\d{1,2})\.\s*(\d{1,2})\.\s*(\d{4})(?:\D|$))", S};
constexpr MonthPattern kMonthDateText{R"(^(\d{1,2})\.\s*()", R"()\s+(\d{4})(?:\D|$))"};
constexpr PatternSource kMonthDate{"month date", kMonthDateText.text(), I};
constexpr PatternSource kRelativeDay{"relative day",
                                     R"(^(heute|morgen|übermorgen|today|tomorrow)(?:\s|\p{P}|$))", I};

constexpr std::array<const PatternSource*, 17> kSinglePatterns{
    &kSecurity,       &kUrgent,  &kNoise,       &kGreeting,     &kQuote,        &kSentence,
    &kMonthNameStart, &kLink,    &kIban,        &kDeadlineLead, &kDeadlineWord, &kRequest,
    &kNoDeadline,     &kIsoDate, &kNumericDate, &kMonthDate,    &kRelativeDay,
};

RE2::Options patternOptions() {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_log_errors(false);
    options.set_max_mem(kPatternMemoryBudget);
    return options;
}

std::string patternText(const PatternSource& source) {
    std::string text;
    if (source.caseMode == PatternCase::Insensitive) text = "(?i)";
    text.append(source.text);
    return text;
}

// The pattern sources of a rule table, in its order.
template <class Rule, std::size_t N>
std::array<const PatternSource*, N> sourcesOf(const std::array<Rule, N>& rules) {
    std::array<const PatternSource*, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out.at(i) = &rules.at(i).source;
    return out;
}

// The patterns of `sources` as one set, in the same order.
Result<std::unique_ptr<const re2::RE2::Set>> compileSet(std::string_view name,
                                                        std::span<const PatternSource* const> sources) {
    auto set = std::make_unique<re2::RE2::Set>(patternOptions(), RE2::UNANCHORED);
    for (const PatternSource* source : sources) {
        std::string error;
        if (set->Add(patternText(*source), &error) < 0)
            return fail(
                Error::plain("pattern \"" + std::string(source->name) + "\" does not compile: " + error));
    }
    if (!set->Compile())
        return fail(Error::plain("pattern set \"" + std::string(name) + "\" does not fit its memory"));
    return std::unique_ptr<const re2::RE2::Set>(std::move(set));
}

} // namespace

Result<std::unique_ptr<const re2::RE2>> compilePattern(const PatternSource& source) {
    auto compiled = std::make_unique<const re2::RE2>(patternText(source), patternOptions());
    if (!compiled->ok())
        return fail(Error::plain("pattern \"" + std::string(source.name) +
                                 "\" does not compile: " + compiled->error()));
    return compiled;
}

std::vector<bool> findEach(const PatternGroup& group, std::string_view text) {
    const re2::StringPiece input(text.data(), text.size());
    std::vector<bool> found(group.members.size(), false);
    std::vector<int> indexes;
    re2::RE2::Set::ErrorInfo error{};
    if (group.set->Match(input, &indexes, &error)) {
        for (int index : indexes)
            found.at(static_cast<std::size_t>(index)) = true;
        return found;
    }
    if (error.kind == re2::RE2::Set::kNoError) return found;
    // The set's scan gave up (its automaton outgrew the memory budget): the
    // patterns on their own fall back to slower engines and always answer.
    for (std::size_t i = 0; i < group.members.size(); ++i)
        found[i] = RE2::PartialMatch(input, *group.members[i]);
    return found;
}

std::vector<PatternSource> analysisPatternSources() {
    std::vector<PatternSource> out;
    out.reserve(std::size(kCategorySources) + std::size(kActionSources) + std::size(kSinglePatterns));
    for (const auto& rule : kCategorySources)
        out.push_back(rule.source);
    for (const auto& rule : kActionSources)
        out.push_back(rule.source);
    for (const PatternSource* single : kSinglePatterns)
        out.push_back(*single);
    return out;
}

Result<std::shared_ptr<const RuleTables>> compileRuleTables() {
    auto tables = std::make_shared<RuleTables>();
    Status status;
    // The first error is kept and every later pattern skipped.
    auto take = [&status]<class Compiled>(Result<Compiled> compiled) -> Compiled {
        if (!compiled) {
            status = std::unexpected(compiled.error());
            return nullptr;
        }
        return std::move(*compiled);
    };
    auto compile = [&](const PatternSource& source) -> std::unique_ptr<const re2::RE2> {
        if (!status) return nullptr;
        return take(compilePattern(source));
    };
    auto compileGroup =
        [&](std::string_view name,
            std::span<const PatternSource* const> sources) -> std::unique_ptr<const re2::RE2::Set> {
        if (!status) return nullptr;
        return take(compileSet(name, sources));
    };
    for (const auto& rule : kCategorySources)
        tables->categoryRules.push_back({rule.key, compile(rule.source)});
    for (const auto& rule : kActionSources)
        tables->actionRules.push_back({compile(rule.source), rule.action});
    tables->security = compile(kSecurity);
    tables->urgent = compile(kUrgent);
    tables->categoryGroup.set = compileGroup("categories", sourcesOf(kCategorySources));
    for (const auto& rule : tables->categoryRules)
        tables->categoryGroup.members.push_back(rule.pattern.get());
    tables->actionGroup.set = compileGroup("actions", sourcesOf(kActionSources));
    for (const auto& rule : tables->actionRules)
        tables->actionGroup.members.push_back(rule.pattern.get());
    tables->alertGroup.set =
        compileGroup("alerts", std::array<const PatternSource*, 2>{&kSecurity, &kUrgent});
    tables->alertGroup.members = {tables->security.get(), tables->urgent.get()};
    tables->noise = compile(kNoise);
    tables->greeting = compile(kGreeting);
    tables->quote = compile(kQuote);
    tables->sentence = compile(kSentence);
    tables->monthNameStart = compile(kMonthNameStart);
    tables->link = compile(kLink);
    tables->iban = compile(kIban);
    tables->deadlineLead = compile(kDeadlineLead);
    tables->deadlineWord = compile(kDeadlineWord);
    tables->request = compile(kRequest);
    {
        const std::string either =
            "(?:" + std::string(kDeadlineWord.text) + ")|(?:" + std::string(kRequest.text) + ")";
        static_assert(kDeadlineWord.caseMode == kRequest.caseMode);
        tables->deadlineWordOrRequest = compile({"deadline word or request", either, kRequest.caseMode});
    }
    tables->noDeadline = compile(kNoDeadline);
    tables->isoDate = compile(kIsoDate);
    tables->numericDate = compile(kNumericDate);
    tables->monthDate = compile(kMonthDate);
    tables->relativeDay = compile(kRelativeDay);
    if (!status) return fail(Error::wrap("analysis rule tables", status.error()));
    return std::shared_ptr<const RuleTables>(std::move(tables));
}

} // namespace qh
