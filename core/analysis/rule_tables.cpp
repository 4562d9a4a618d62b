#include "core/analysis/internal/rule_tables.hpp"

#include <array>
#include <span>
#include <string>
#include <thread>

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
      "versicherung|police|schadennummer|schadenmeldung|deckungszusage|versicherungsschein|insurance claim|"
      "insurance",
      I}},
    // "uni" followed by a hyphen or space must start a word: without the
    // boundary the alternative would also fire inside "Juni " and "Juni-" and
    // file every message that names that month under studies.
    {"studium",
     {"category studium",
      R"(seminar|klausur|\buni[- ]|universität|hochschule|prüfungsamt|immatrikulation|hausarbeit|moodle|vorlesung|semester|)"
      R"(studierend|bafög|ausbildungsförderung|\bexams?\b|lecture)",
      I}},
    {"reisen",
     {"category reisen",
      "boarding|check[ "
      "-]?in|reisebuchung|hotelbuchung|reservierungsnummer|flugnummer|bahnticket|zugverbindung|"
      "buchungscode|"
      R"(\bflug|hinflug|rückflug|\bzug(?:[ ,.!?)]|$)|\bzuges\b|\bzugtickets?\b|ferienwohnung|hotel|flight|booking)",
      I}},
    {"einkauf",
     {"category einkauf",
      "bestellung|bestellnummer|sendungsverfolgung|paket|versandbestätigung|zustellung|retoure|order number|"
      "tracking number|your order|parcel|rücksendung",
      I}},
    {"finanzen",
     {"category finanzen",
      "zahlungserinnerung|mahnung|kontoauszug|rechnung|abbuchung|lastschrift|vertragsverlängerung|"
      "monatlicher "
      "beitrag|stromvertrag|"
      // Debt collection, rent, taxes, banking and subscriptions. "forderung"
      // must start a word ("Anforderung"); "steuer" only as the tax.
      R"(inkasso|\bforderung|miete|nebenkosten|steuer(?:erklärung|bescheid|nummer|berat|\b)|finanzamt|)"
      R"(online-?banking|\babo\b|abonnement|subscription|invoice|payment|zahlungsaufforderung)",
      I}},
    {"beruf",
     {"category beruf",
      "bewerbung|vorstellungsgespräch|projekt|kundentermin|besprechung|teammeeting|freigabe|arbeitsvertrag|"
      "dienstplan|job interview|meeting|praktikum|internship|personalabteilung",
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
      "unterschrift (fehlt|erforderlich)|(?:bitte|please|muss).{0,110}(?:unterschreiben|sign the|sign "
      "it|sign "
      "and|unterzeichnen)",
      I},
     "Angeforderte Unterschrift prüfen"},
    {{"action documents",
      "fehlende.{0,45}(?:unterlagen|belege|dokumente)|(?:bitte|please|muss).{0,140}(?:einreichen|hochladen|"
      "nachreichen|einsenden|submit|upload|hochgeladen|zurücksenden|zurückschicken|zusenden|zukommen "
      "lassen|send)|"
      // "Senden Sie uns diese bitte zu", "schicken Sie uns bitte": the verb first.
      R"((?:senden|sende|schicken|schick|schicke)\b.{0,100}\bbitte)",
      I},
     "Unterlagen und Abgabe prüfen"},
    {{"action payment",
      "mahnung|zahlungsaufforderung|(?:bitte|please|muss).{0,90}(?:überweisen|bezahlen|begleichen|make "
      "payment|überweist|überweise\\b|pay (?:the|your|this|it|by|within))|"
      // "ist innerhalb von 14 Tagen zu zahlen", "Überweise die 96 EUR bitte", "Payment is due".
      R"(zu (?:zahlen|überweisen|begleichen)|(?:überweis|überweise|überweist|bezahl|begleichen)\b.{0,90}\bbitte|)"
      R"(payment (?:is )?due)",
      I},
     "Zahlung und Angaben prüfen"},
    {{"action reply",
      "rückmeldung (erbeten|erforderlich)|rückrufwunsch|(?:bitte|please|muss).{0,100}(?:antworten|bestätigen|"
      "zurückrufen|melden|reply|respond|confirm|bescheid|vereinbaren|let (?:me|us) know)|"
      // Requests in du-form and without "bitte": "Gib mir bis Donnerstag Bescheid".
      R"(bescheid geben|\b(?:gib|gebt|sag|sagt) (?:mir|uns)\b|let (?:me|us) know|melde dich|meldet euch)",
      I},
     "Rückmeldung prüfen"},
    {{"action original", "kündigung|widerruf|personenschaden|schadenmeldung|deckungsablehnung|fristablauf",
      I},
     "Vorgang im Original prüfen"},
}};

constexpr PatternSource kSecurity{
    "security",
    "neue.{0,18}(?:iban|bankverbindung)|geänderte.{0,18}(?:iban|bankverbindung)|kontosperrung|verdächtige "
    "anmeldung|unusual sign.in|"
    // Changed bank details in either word order.
    "(?:bankverbindung|kontoverbindung|iban).{0,30}(?:geändert|hat sich geändert)|bank details.{0,40}(?:have "
    "been|has been|were|was) changed|(?:new|changed|updated) bank details|"
    // A sign-in from an unknown device or place.
    "(?:anmeldung|angemeldet|login|sign.in|signed in|logged in).{0,40}(?:unbekannt|neu(?:en|es|em) "
    "(?:gerät|standort|ort)|new (?:device|location)|unknown|unrecognized)|"
    "(?:neue[ns]?|unbekannte[ns]?) gerät.{0,40}(?:registriert|hinzugefügt|angemeldet)|new sign.in|new login|"
    "ungewöhnliche (?:anmeldung|aktivität)|unusual activity|suspicious (?:sign.in|login|activity)|"
    // An account blocked or restricted, or about to be.
    "konto.{0,30}(?:gesperrt|eingeschränkt)|zugang.{0,30}gesperrt|account (?:has been|was|is|will be) "
    "(?:temporarily |permanently )?(?:suspended|restricted|locked|blocked|limited|disabled)|will be "
    "suspended|restricted your account|"
    // The usual question of such warnings.
    "warst du das nicht|waren sie das nicht|wenn sie das nicht waren|falls sie das nicht "
    "(?:waren|veranlasst)|"
    "if you did not make this|if you don.t recogni[sz]e|if this wasn.t you",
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
    R"(^(?:hallo|hallöchen|guten (?:morgen|tag|abend)|moin|servus|hey|liebe|lieber|liebes|ihr lieben|sehr geehrte[rs]?|hi|hello|dear|good (?:morning|afternoon|evening))\b.{0,80}[,.!]?$|^(?:datenschutz|dies ist eine automatisch|view in browser|unsubscribe|abmelden)\b)",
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
    R"(\b(?:spätestens(?:\s+(?:am|bis(?:\s+zum)?))?|bis(?:\s+(?:zum|einschließlich))?|fällig(?:\s+(?:am|bis(?:\s+zum)?))?|frist(?:ende|ablauf)?(?:\s+(?:ist|endet|am|bis))*|due(?:\s+(?:by|on))?|no later than|deadline|reply by|submit by|respond by|by\b|innerhalb(?:\s+(?:von|der nächsten))?|binnen|within|in den nächsten|in the next|[a-z]+frist(?:\s+(?:ist|endet|am|bis))+|endet am)\s*[:–-]?\s*)",
    I};
constexpr PatternSource kDeadlineWord{
    "deadline word",
    R"(frist(?:ende|ablauf)?|fällig|deadline|no later than|submit by|respond by|reply by|due\b)", I};
constexpr PatternSource kRequest{"request",
                                 "bitte|please|muss|müssen|erforderlich|einreichen|einzureichen|einsenden|"
                                 "antworten|anmelden|zurückschicken|"
                                 "zahlen|kündigen|widerrufen|überweisen|submit|reply|confirm|respond|pay|"
                                 // du-form and the common request verbs
                                 "bescheid|vereinbaren|zurücksenden|überweis|zahle|sende|schick|gib|gebt|sag|"
                                 "bring|trag|let me know|let us know|send|return|sign|register|drop off",
                                 I};
constexpr PatternSource kNoDeadline{"no deadline",
                                    "keine (?:feste )?frist|(?:schon|bereits) "
                                    "(?:abgelaufen|erledigt|bezahlt)|voraussichtlich|(?:kommt|trifft|wird)"
                                    ".{0,38}(?:zugestellt|geliefert|eintreffen)|"
                                    // absence notices: "bis zum 04.01. nicht im Büro"
                                    "nicht im büro|nicht erreichbar|außer haus|abwesend|im urlaub|out of "
                                    "(?:the )?office|on leave",
                                    I};
constexpr PatternSource kIsoDate{"iso date", R"(^(\d{4})-(\d{2})-(\d{2})(?:\D|$))", S};
constexpr PatternSource kNumericDate{"numeric date", R"(^(\d{1,2})\.\s*(\d{1,2})\.\s*(\d{4})(?:\D|$))", S};
constexpr MonthPattern kMonthDateText{R"(^(\d{1,2})\.\s*()", R"()\s+(\d{4})(?:\D|$))"};
constexpr PatternSource kMonthDate{"month date", kMonthDateText.text(), I};
constexpr PatternSource kRelativeDay{"relative day",
                                     R"(^(heute|morgen|übermorgen|today|tomorrow)(?:\s|\p{P}|$))", I};

// Dates written without a year or counted from the message's date; tried
// behind a lead-in only after the forms above found nothing.
#define QH_ENGLISH_MONTHS                                                                                    \
    "january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|"         \
    "mar|apr|jun|jul|aug|sept|sep|oct|nov|dec"
#define QH_WEEKDAYS                                                                                          \
    "montag|dienstag|mittwoch|donnerstag|freitag|samstag|sonntag|monday|tuesday|wednesday|thursday|"         \
    "friday|saturday|sunday"
constexpr PatternSource kWeekday{"weekday",
                                 R"(^(?:(?:kommenden|nächsten|diesen|next|this)\s+)?()" QH_WEEKDAYS
                                 R"()(?:[\s,(]+(?:den\s+|the\s+)?|\P{L}|$))",
                                 I};
constexpr PatternSource kEnglishDayMonth{
    "english day month",
    R"(^(\d{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?()" QH_ENGLISH_MONTHS R"()\.?(?:,?\s+(\d{4}))?(?:\P{L}|$))", I};
constexpr PatternSource kEnglishMonthDay{
    "english month day",
    R"(^()" QH_ENGLISH_MONTHS R"()\.?\s+(\d{1,2})(?:st|nd|rd|th)?(?:,?\s+(\d{4}))?(?:\D|$))", I};
// "20.12." with a two-digit month. A German date without a year is read
// only in this form: "15.3." and "15. März" stay no date.
constexpr PatternSource kYearlessNumeric{"yearless numeric date", R"(^(\d{1,2})\.(\d{2})\.(?:\D|$))", S};
constexpr PatternSource kSpan{
    "span",
    R"(^(\d{1,3}|eine[mrs]?|ein|zwei|drei|vier|fünf|sechs|sieben|acht|neun|zehn|elf|zwölf|vierzehn|a|an|one|two|three|four|five|six|seven|eight|nine|ten|fourteen|thirty)\s+(tage?n?|tages|wochen?|monate?n?|monats|days?|weeks?|months?)(?:\P{L}|$))",
    I};
constexpr PatternSource kWeekEnd{
    "end of week", R"(^(?:ende (?:der|dieser) woche|(?:the )?end of (?:the|this) week)(?:\P{L}|$))", I};
constexpr PatternSource kMonthEnd{
    "end of month",
    R"(^(?:ende (?:des|dieses) monats|monatsende|(?:the )?end of (?:the|this) month)(?:\P{L}|$))", I};
constexpr MonthPattern kNamedMonthEndText{R"(^(?:ende|(?:the )?end of)\s+()",
                                          R"(|)"
                                          "january|february|march|"
                                          "april|may|june|july|august|september|october|november|december"
                                          R"()(?:\P{L}|$))"};
constexpr PatternSource kNamedMonthEnd{"end of named month", kNamedMonthEndText.text(), I};
#undef QH_ENGLISH_MONTHS
#undef QH_WEEKDAYS

constexpr std::array<const PatternSource*, 25> kSinglePatterns{
    &kSecurity,
    &kUrgent,
    &kNoise,
    &kGreeting,
    &kQuote,
    &kSentence,
    &kMonthNameStart,
    &kLink,
    &kIban,
    &kDeadlineLead,
    &kDeadlineWord,
    &kRequest,
    &kNoDeadline,
    &kIsoDate,
    &kNumericDate,
    &kMonthDate,
    &kRelativeDay,
    &kWeekday,
    &kEnglishDayMonth,
    &kEnglishMonthDay,
    &kYearlessNumeric,

    &kSpan,
    &kWeekEnd,
    &kMonthEnd,
    &kNamedMonthEnd,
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

LazyPattern::LazyPattern(const PatternSource& source) : source_(source) {}

const re2::RE2& LazyPattern::compiled() const {
    // The group compiled the same text, so this cannot fail but for memory;
    // a pattern RE2 could not build then simply matches nothing.
    std::call_once(once_, [this] {
        compiled_ = std::make_unique<const re2::RE2>(patternText(source_), patternOptions());
    });
    return *compiled_;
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
        found[i] = RE2::PartialMatch(input, **group.members[i]);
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

namespace {

// Compiles patterns and sets, keeping the first error and skipping every
// pattern after it.
class PatternCompiler {
  public:
    std::unique_ptr<const re2::RE2> single(const PatternSource& source) {
        if (!status_) return nullptr;
        return take(compilePattern(source));
    }
    std::unique_ptr<const re2::RE2::Set> group(std::string_view name,
                                               std::span<const PatternSource* const> sources) {
        if (!status_) return nullptr;
        return take(compileSet(name, sources));
    }
    const Status& status() const { return status_; }

  private:
    template <class Compiled> Compiled take(Result<Compiled> compiled) {
        if (!compiled) {
            status_ = std::unexpected(compiled.error());
            return nullptr;
        }
        return std::move(*compiled);
    }
    Status status_;
};

// The three sets searched as groups: the larger part of the compile work.
void compileGroups(RuleTables& tables, PatternCompiler& compiler) {
    tables.categoryGroup.set = compiler.group("categories", sourcesOf(kCategorySources));
    tables.actionGroup.set = compiler.group("actions", sourcesOf(kActionSources));
    tables.alertGroup.set =
        compiler.group("alerts", std::array<const PatternSource*, 2>{&kSecurity, &kUrgent});
}

void compileSingles(RuleTables& tables, PatternCompiler& compiler) {
    auto compile = [&compiler](const PatternSource& source) { return compiler.single(source); };
    tables.noise = compile(kNoise);
    tables.greeting = compile(kGreeting);
    tables.quote = compile(kQuote);
    tables.sentence = compile(kSentence);
    tables.monthNameStart = compile(kMonthNameStart);
    tables.link = compile(kLink);
    tables.iban = compile(kIban);
    tables.deadlineLead = compile(kDeadlineLead);
    tables.deadlineWord = compile(kDeadlineWord);
    tables.request = compile(kRequest);
    {
        const std::string either =
            "(?:" + std::string(kDeadlineWord.text) + ")|(?:" + std::string(kRequest.text) + ")";
        static_assert(kDeadlineWord.caseMode == kRequest.caseMode);
        tables.deadlineWordOrRequest = compile({"deadline word or request", either, kRequest.caseMode});
    }
    tables.noDeadline = compile(kNoDeadline);
    tables.isoDate = compile(kIsoDate);
    tables.numericDate = compile(kNumericDate);
    tables.monthDate = compile(kMonthDate);
    tables.relativeDay = compile(kRelativeDay);
    tables.weekday = compile(kWeekday);
    tables.englishDayMonth = compile(kEnglishDayMonth);
    tables.englishMonthDay = compile(kEnglishMonthDay);
    tables.yearlessNumeric = compile(kYearlessNumeric);
    tables.span = compile(kSpan);
    tables.weekEnd = compile(kWeekEnd);
    tables.monthEnd = compile(kMonthEnd);
    tables.namedMonthEnd = compile(kNamedMonthEnd);
}

} // namespace

Result<std::shared_ptr<const RuleTables>> compileRuleTables() {
    auto tables = std::make_shared<RuleTables>();
    // Rules searched as a group are compiled as members only when first used.
    for (const auto& rule : kCategorySources)
        tables->categoryRules.push_back({rule.key, std::make_unique<const LazyPattern>(rule.source)});
    for (const auto& rule : kActionSources)
        tables->actionRules.push_back({std::make_unique<const LazyPattern>(rule.source), rule.action});
    tables->security = std::make_unique<const LazyPattern>(kSecurity);
    tables->urgent = std::make_unique<const LazyPattern>(kUrgent);
    for (const auto& rule : tables->categoryRules)
        tables->categoryGroup.members.push_back(rule.pattern.get());
    for (const auto& rule : tables->actionRules)
        tables->actionGroup.members.push_back(rule.pattern.get());
    tables->alertGroup.members = {tables->security.get(), tables->urgent.get()};

    // The sets compile on a second thread while this one compiles the single
    // patterns; each thread fills its own members of the tables.
    PatternCompiler groups;
    PatternCompiler singles;
    {
        std::jthread groupThread([&tables, &groups] { compileGroups(*tables, groups); });
        compileSingles(*tables, singles);
    }
    for (const PatternCompiler* compiler : {&groups, &singles})
        if (!compiler->status()) return fail(Error::wrap("analysis rule tables", compiler->status().error()));
    return std::shared_ptr<const RuleTables>(std::move(tables));
}

} // namespace qh
