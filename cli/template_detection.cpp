/*
 * Reads the signature lines of a template's opening comment block and matches a file's first bytes
 * and name against them to pick a template. ReadTemplateSignatures turns each template into
 * patterns, extensions, a text-only flag, params and problems; ReadDetectionBytes reads the bytes
 * those patterns reach, at least a text sample; DetectTemplate ranks the entries. MatchReason,
 * ReportDetection and DescribeSignatures turn the same data into the --detect and --list text.
 * Pattern bytes are ints with -1 for any byte, so a pattern's specificity is its count of
 * non-negative entries.
 */
#include "template_detection.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Declarations further out than this are not worth reading a file for.
const uint64_t MaxDetectionBytes = 16u << 20;
// An opening comment block longer than this is not a header any more.
const int MaxHeaderLines = 500;

// Enough of a file to tell text from binary.
const size_t TextSampleBytes = 4096;

std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && isspace((unsigned char)text[first])) ++first;
    while (last > first && isspace((unsigned char)text[last - 1])) --last;
    return text.substr(first, last - first);
}

std::string Lower(std::string text) {
    for (char& c : text) c = (char)tolower((unsigned char)c);
    return text;
}

bool IsHex(char c) { return isxdigit((unsigned char)c) != 0; }

// Accepts decimal without leading zeros or 0x hex, up to 32 bits: "0x10" gives 16 and "0" passes,
// while "010", "0x" (too short for hex, so a leading zero) and "4294967296" fail.
bool ParseOffset(const std::string& text, uint32_t& offset) {
    if (text.empty() || !isdigit((unsigned char)text[0])) return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // Leading zeros are not a number (they would read as octal elsewhere).
    if (!hex && text.size() > 1 && text[0] == '0') return false;
    errno = 0;
    char* end;
    unsigned long long value = strtoull(text.c_str(), &end, hex ? 16 : 10);
    // errno catches values beyond unsigned long long, and *end rejects trailing text such as
    // "12k".
    if (errno || *end || value > 0xFFFFFFFFull) return false;
    offset = (uint32_t)value;
    return true;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of `fileName` that `signatures` lists, or "".
std::string MatchingExtension(const TemplateSignatures& signatures, const std::string& fileName) {
    // Compared in lower case, as extensions are stored, so "Photo.PNG" matches png; the name must
    // be longer than the suffix, so a file named just ".png" matches nothing.
    std::string name = Lower(BaseName(fileName));
    for (const std::string& extension : signatures.extensions) {
        std::string suffix = "." + extension;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return extension;
    }
    return "";
}

bool Matches(const Magic& magic, const std::vector<unsigned char>& head) {
    // The whole pattern must lie within the bytes read, so a file shorter than offset plus length
    // never matches; -1 entries match any byte.
    if (magic.End() > head.size()) return false;
    for (size_t i = 0; i < magic.pattern.size(); ++i)
        if (magic.pattern[i] >= 0 && head[magic.offset + i] != magic.pattern[i]) return false;
    return true;
}

// Text, as far as the first bytes show: no NUL and no control characters
// but white space, ESC and form feed; bytes of 0x80 and more may be any
// 8-bit or multi-byte encoding.
bool LooksLikeText(const std::vector<unsigned char>& head) {
    // Only the first 4096 bytes count, and an empty head passes.
    size_t n = std::min(head.size(), TextSampleBytes);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = head[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1B) return false;
        if (c == 0x7F) return false;
    }
    return true;
}

// The template's most specific matching pattern, or NULL.
const Magic* BestMagic(const TemplateEntry& entry, const std::vector<unsigned char>& head) {
    const Magic* best = nullptr;
    for (const Magic& magic : entry.signatures.magics)
        if (Matches(magic, head) && (!best || magic.Specificity() > best->Specificity())) best = &magic;
    return best;
}

// An extension counts only for a template that declares no pattern: the
// contents of a file speak louder than its name. A template that asks for
// text gets only files that look like text.
bool ExtensionPicks(const TemplateEntry& entry, const std::vector<unsigned char>& head, const std::string& fileName) {
    // An entry that declares any pattern is never picked by its extension here, even when none of
    // its patterns matched.
    if (!entry.signatures.magics.empty() || MatchingExtension(entry.signatures, fileName).empty()) return false;
    return !entry.signatures.textOnly || LooksLikeText(head);
}

}  // namespace

int Magic::Specificity() const {
    return (int)std::count_if(pattern.begin(), pattern.end(), [](int b) { return b >= 0; });
}

bool ParseMagic(const std::string& text, Magic& magic, std::string& problem) {
    std::string rest = Trim(text);
    size_t space = rest.find(' ');
    // With no space the whole text is the offset and the pattern stays empty, which fails the
    // specificity check below.
    std::string offset = rest.substr(0, space);
    if (!ParseOffset(offset, magic.offset)) {
        problem = "bad offset: " + offset;
        return false;
    }
    magic.pattern.clear();
    magic.text = space == std::string::npos ? "" : Trim(rest.substr(space + 1));
    const std::string& p = magic.text;
    size_t i = 0;
    while (i < p.size()) {
        if (isspace((unsigned char)p[i])) {
            ++i;
        } else if (p[i] == '"') {
            // No escapes: the next quote ends the text, so a quote byte cannot be written this
            // way, and "" adds nothing.
            size_t close = p.find('"', i + 1);
            if (close == std::string::npos) {
                problem = "unterminated text: " + p.substr(i);
                return false;
            }
            for (size_t j = i + 1; j < close; ++j) magic.pattern.push_back((unsigned char)p[j]);
            i = close + 1;
        } else if (p.compare(i, 2, "??") == 0) {
            magic.pattern.push_back(-1);
            i += 2;
        } else if (i + 1 < p.size() && IsHex(p[i]) && IsHex(p[i + 1]) && (i + 2 == p.size() || !IsHex(p[i + 2]))) {
            magic.pattern.push_back((int)strtol(p.substr(i, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            size_t end = i;
            while (end < p.size() && !isspace((unsigned char)p[end])) ++end;
            problem = "bad pattern: " + p.substr(i, end - i);
            return false;
        }
    }
    // A pattern without a fixed byte would match every file.
    if (magic.Specificity() == 0) {
        problem = "pattern without a fixed byte";
        return false;
    }
    return true;
}

TemplateSignatures ReadTemplateSignatures(const char* path) {
    TemplateSignatures signatures;
    // Only a regular file is a template; a FIFO would wait for a writer.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0) return signatures;
    // On success the FILE owns fd and fclose closes it; otherwise fd is closed here.
    FILE* file = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        close(fd);
        return signatures;
    }
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // Stops after MaxHeaderLines lines or at the first line starting with neither "--" nor "#";
    // getline reuses and grows one buffer, freed after the loop.
    for (int number = 0; number < MaxHeaderLines && (length = getline(&buffer, &capacity, file)) >= 0; ++number) {
        std::string line(buffer, (size_t)length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.compare(0, 2, "--") != 0 && line.compare(0, 1, "#") != 0) break;
        if (number == 0) continue;  // the description
        // All leading dashes and hashes go, so "-- magic: 0 89" becomes "magic: 0 89".
        size_t first = line.find_first_not_of("-#");
        std::string body = Trim(first == std::string::npos ? "" : line.substr(first));
        size_t colon = body.find(':');
        if (colon == std::string::npos) continue;
        // The key is not trimmed, so "magic : 0 89" has the key "magic " and is ignored without a
        // problem, as are unknown keys.
        std::string key = body.substr(0, colon), rest = body.substr(colon + 1);
        if (key == "magic") {
            Magic magic;
            std::string problem;
            if (ParseMagic(rest, magic, problem))
                signatures.magics.push_back(magic);
            else
                signatures.problems.push_back("line " + std::to_string(number + 1) + ": " + problem);
        } else if (key == "content") {
            if (Trim(rest) == "text")
                signatures.textOnly = true;
            else
                signatures.problems.push_back("line " + std::to_string(number + 1) + ": unknown content: " + Trim(rest));
        } else if (key == "param") {
            if (!Trim(rest).empty()) signatures.params.push_back(Trim(rest));
        } else if (key == "extensions") {
            size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && isspace((unsigned char)rest[i])) ++i;
                size_t end = i;
                while (end < rest.size() && !isspace((unsigned char)rest[end])) ++end;
                // Split on white space and lowered; duplicates are kept.
                if (end > i) signatures.extensions.push_back(Lower(rest.substr(i, end - i)));
                i = end;
            }
        }
    }
    free(buffer);
    fclose(file);
    return signatures;
}

std::vector<unsigned char> ReadDetectionBytes(const std::string& file, uint64_t start,
                                              const std::vector<TemplateEntry>& entries) {
    // At least the text sample, more when a pattern ends further out, but never over
    // MaxDetectionBytes: a pattern at offset 0x10000000 still reads only 16 MiB and so cannot
    // match.
    uint64_t wanted = TextSampleBytes;
    for (const TemplateEntry& entry : entries)
        for (const Magic& magic : entry.signatures.magics) wanted = std::max(wanted, magic.End());
    wanted = std::min(wanted, MaxDetectionBytes);
    std::vector<unsigned char> head(wanted);
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // An unopenable file gives no bytes, which match no pattern.
    if (fd < 0) return {};
    size_t got = 0;
    while (got < head.size()) {
        // Reads from start + got, so `start` skips the file's first bytes; a short read continues,
        // end of file or an error stops, and head is cut to what arrived.
        ssize_t n = pread(fd, head.data() + got, head.size() - got, (off_t)(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    head.resize(got);
    return head;
}

Detection DetectTemplate(const std::vector<TemplateEntry>& entries, const std::vector<unsigned char>& head,
                         const std::string& fileName) {
    struct Match {
        int index;
        int specificity;  // of the best matching pattern, 0 for an extension alone
        bool extension;
    };
    std::vector<Match> matches;
    // Each entry adds at most one Match: its best pattern's specificity, noting whether its
    // extension also matches, or else specificity 0 when its extension alone picks it.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Magic* best = BestMagic(entries[i], head);
        if (best)
            matches.push_back({(int)i, best->Specificity(), !MatchingExtension(entries[i].signatures, fileName).empty()});
        else if (ExtensionPicks(entries[i], head, fileName))
            matches.push_back({(int)i, 0, true});
    }
    // Extensions alone count only when no pattern matched.
    if (std::any_of(matches.begin(), matches.end(), [](const Match& m) { return m.specificity > 0; }))
        matches.erase(std::remove_if(matches.begin(), matches.end(), [](const Match& m) { return m.specificity == 0; }),
                      matches.end());
    // Best first: more fixed bytes, then an extension match, then an earlier folder, with
    // stable_sort keeping other ties in entry order. Example: A with 4 bytes in folder 1, B with 4
    // bytes and its extension in folder 1, and C with 8 bytes in folder 1 sort as C, B, A.
    std::stable_sort(matches.begin(), matches.end(), [&](const Match& a, const Match& b) {
        if (a.specificity != b.specificity) return a.specificity > b.specificity;
        if (a.extension != b.extension) return a.extension;
        return entries[a.index].folder < entries[b.index].folder;
    });
    Detection detection;
    // With no match, chosen stays -1 and others stays empty.
    if (matches.empty()) return detection;
    detection.chosen = matches[0].index;
    for (size_t i = 1; i < matches.size(); ++i) detection.others.push_back(matches[i].index);
    return detection;
}

// Example for a PNG file: "magic 89 50 4E 47 0D 0A 1A 0A at offset 0 (8 bytes), extension .png".
std::string MatchReason(const TemplateEntry& entry, const std::vector<unsigned char>& head, const std::string& fileName) {
    std::string why;
    if (const Magic* best = BestMagic(entry, head))
        why = "magic " + best->text + " at offset " + std::to_string(best->offset) + " (" +
              std::to_string(best->Specificity()) + " bytes)";
    std::string extension = MatchingExtension(entry.signatures, fileName);
    // An extension is named beside a matching pattern, but alone only when it would pick the entry
    // by itself.
    if (!extension.empty() && (!why.empty() || ExtensionPicks(entry, head, fileName)))
        why += (why.empty() ? "extension ." : ", extension .") + extension;
    // The text check is named only when the extension is the whole reason.
    if (why.compare(0, 10, "extension ") == 0 && entry.signatures.textOnly) why += ", and the file is text";
    return why;
}

bool ReportDetection(FILE* out, const std::vector<TemplateFolder>& folders, const std::vector<TemplateEntry>& entries,
                     const std::string& path, const std::string& file, uint64_t start) {
    std::vector<unsigned char> head = ReadDetectionBytes(path, start, entries);
    Detection detection = DetectTemplate(entries, head, file);
    if (detection.chosen < 0) {
        fprintf(out, "%s: no template matches\n", file.c_str());
        return false;
    }
    auto where = [&](const TemplateEntry& entry) {
        const char* origin = folders[entry.folder].origin;
        // An empty origin, used when only one folder is searched, reads as "templates folder
        // PATH".
        return std::string(*origin ? origin : "templates") + " folder " + folders[entry.folder].path;
    };
    const TemplateEntry& chosen = entries[detection.chosen];
    fprintf(out, "%s: %s (%s)\n", file.c_str(), chosen.name.c_str(), chosen.path.c_str());
    fprintf(out, "  by %s\n", MatchReason(chosen, head, file).c_str());
    fprintf(out, "  from the %s\n", where(chosen).c_str());
    for (int other : detection.others)
        fprintf(out, "  also matches: %s, by %s, from the %s\n", entries[other].name.c_str(),
                MatchReason(entries[other], head, file).c_str(), where(entries[other]).c_str());
    return true;
}

std::string DescribeSignatures(const TemplateSignatures& signatures, bool withParams) {
    // What a template declares is shown with its control characters as
    // dots, so that it cannot steer the terminal.
    auto line = [](std::string text) {
        for (char& c : text)
            if ((unsigned char)c < 0x20 || c == 0x7F) c = '.';
        return "    " + text + "\n";
    };
    std::string text;
    for (const Magic& magic : signatures.magics) text += line("magic: " + std::to_string(magic.offset) + " " + magic.text);
    if (!signatures.extensions.empty()) {
        std::string extensions = "extensions:";
        for (const std::string& extension : signatures.extensions) extensions += " " + extension;
        text += line(extensions);
    }
    if (signatures.textOnly) text += line("content: text");
    if (withParams)
        for (const std::string& param : signatures.params) text += line("param: " + param);
    // Lines that failed to parse are listed as well, so a pattern missing from the list above has
    // its reason shown.
    for (const std::string& problem : signatures.problems) text += line("unreadable signature, " + problem);
    return text;
}
