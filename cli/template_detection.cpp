#include "template_detection.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Declarations further out than this are not worth reading a file for.
const uint64_t MaxDetectionBytes = 16u << 20;
// An opening comment block longer than this is not a header any more.
const int MaxHeaderLines = 500;

std::string File;
uint64_t Start;
bool Enabled;
bool ReportOnly;
bool Found;
std::string ChosenPath;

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

bool ParseOffset(const std::string& text, uint32_t& offset) {
    if (text.empty() || !isdigit((unsigned char)text[0])) return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // Leading zeros are not a number (they would read as octal elsewhere).
    if (!hex && text.size() > 1 && text[0] == '0') return false;
    errno = 0;
    char* end;
    unsigned long long value = strtoull(text.c_str(), &end, hex ? 16 : 10);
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
    std::string name = Lower(BaseName(fileName));
    for (const std::string& extension : signatures.extensions) {
        std::string suffix = "." + extension;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return extension;
    }
    return "";
}

bool Matches(const Magic& magic, const std::vector<unsigned char>& head) {
    if (magic.End() > head.size()) return false;
    for (size_t i = 0; i < magic.pattern.size(); ++i)
        if (magic.pattern[i] >= 0 && head[magic.offset + i] != magic.pattern[i]) return false;
    return true;
}

std::vector<DetectionCandidate> Candidates(const TemplateRow* rows, int count) {
    std::vector<DetectionCandidate> candidates(count > 0 ? count : 0);
    for (int i = 0; i < count; ++i) {
        candidates[i].name = rows[i].name;
        candidates[i].path = rows[i].path;
        candidates[i].signatures = ReadTemplateSignatures(rows[i].path);
    }
    return candidates;
}

}  // namespace

int Magic::Specificity() const {
    return (int)std::count_if(pattern.begin(), pattern.end(), [](int b) { return b >= 0; });
}

bool ParseMagic(const std::string& text, Magic& magic, std::string& problem) {
    std::string rest = Trim(text);
    size_t space = rest.find(' ');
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
    FILE* file = fopen(path, "rb");
    if (!file) return signatures;
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    for (int number = 0; number < MaxHeaderLines && (length = getline(&buffer, &capacity, file)) >= 0; ++number) {
        std::string line(buffer, (size_t)length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.compare(0, 2, "--") != 0 && line.compare(0, 1, "#") != 0) break;
        if (number == 0) continue;  // the description
        size_t first = line.find_first_not_of("-#");
        std::string body = Trim(first == std::string::npos ? "" : line.substr(first));
        size_t colon = body.find(':');
        if (colon == std::string::npos) continue;
        std::string key = body.substr(0, colon), rest = body.substr(colon + 1);
        if (key == "magic") {
            Magic magic;
            std::string problem;
            if (ParseMagic(rest, magic, problem))
                signatures.magics.push_back(magic);
            else
                signatures.problems.push_back("line " + std::to_string(number + 1) + ": " + problem);
        } else if (key == "extensions") {
            size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && isspace((unsigned char)rest[i])) ++i;
                size_t end = i;
                while (end < rest.size() && !isspace((unsigned char)rest[end])) ++end;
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
                                              const std::vector<DetectionCandidate>& candidates) {
    uint64_t wanted = 0;
    for (const DetectionCandidate& candidate : candidates)
        for (const Magic& magic : candidate.signatures.magics) wanted = std::max(wanted, magic.End());
    wanted = std::min(wanted, MaxDetectionBytes);
    std::vector<unsigned char> head(wanted);
    int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return {};
    size_t got = 0;
    while (got < head.size()) {
        ssize_t n = pread(fd, head.data() + got, head.size() - got, (off_t)(start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    head.resize(got);
    return head;
}

Detection DetectTemplate(const std::vector<DetectionCandidate>& candidates,
                         const std::vector<unsigned char>& head, const std::string& fileName) {
    struct Match {
        int index;
        const Magic* magic;  // the most specific matching pattern
        bool extension;
    };
    std::vector<Match> matches;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Magic* best = nullptr;
        for (const Magic& magic : candidates[i].signatures.magics)
            if (Matches(magic, head) && (!best || magic.Specificity() > best->Specificity())) best = &magic;
        bool extension = !MatchingExtension(candidates[i].signatures, fileName).empty();
        if (best || extension) matches.push_back({(int)i, best, extension});
    }
    bool anyMagic = std::any_of(matches.begin(), matches.end(), [](const Match& m) { return m.magic; });
    if (anyMagic)
        matches.erase(std::remove_if(matches.begin(), matches.end(), [](const Match& m) { return !m.magic; }),
                      matches.end());
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        int sa = a.magic ? a.magic->Specificity() : 0, sb = b.magic ? b.magic->Specificity() : 0;
        if (sa != sb) return sa > sb;
        return a.extension && !b.extension;
    });
    Detection detection;
    if (matches.empty()) return detection;
    detection.chosen = matches[0].index;
    detection.magic = matches[0].magic;
    if (matches[0].extension) detection.extension = MatchingExtension(candidates[matches[0].index].signatures, fileName);
    for (size_t i = 1; i < matches.size(); ++i) detection.others.push_back(matches[i].index);
    return detection;
}

void EnableTemplateDetection(const std::string& file, uint64_t start, bool reportOnly) {
    File = file;
    Start = start;
    Enabled = true;
    ReportOnly = reportOnly;
    Found = false;
}

bool DetectionReportOnly() { return Enabled && ReportOnly; }
bool DetectionFound() { return Found; }

const char* DetectTemplateAmong(const TemplateRow* rows, int count) {
    if (!Enabled) return nullptr;
    std::vector<DetectionCandidate> candidates = Candidates(rows, count);
    Detection detection = DetectTemplate(candidates, ReadDetectionBytes(File, Start, candidates), File);
    if (detection.chosen < 0) return nullptr;
    ChosenPath = candidates[detection.chosen].path;
    return ChosenPath.c_str();
}

namespace {

std::string Why(const DetectionCandidate& candidate, const std::vector<unsigned char>& head, const std::string& file) {
    std::string why;
    const Magic* best = nullptr;
    for (const Magic& magic : candidate.signatures.magics)
        if (Matches(magic, head) && (!best || magic.Specificity() > best->Specificity())) best = &magic;
    if (best) {
        char offset[32];
        snprintf(offset, sizeof offset, "%u", best->offset);
        why = "magic " + best->text + " at offset " + offset + " (" + std::to_string(best->Specificity()) +
              " bytes)";
    }
    std::string extension = MatchingExtension(candidate.signatures, file);
    if (!extension.empty()) why += (why.empty() ? "extension ." : ", extension .") + extension;
    return why;
}

}  // namespace

void ReportDetection(FILE* out, const TemplateRow* rows, int count, const char* remembered) {
    std::vector<DetectionCandidate> candidates = Candidates(rows, count);
    std::vector<unsigned char> head = ReadDetectionBytes(File, Start, candidates);
    Detection detection = DetectTemplate(candidates, head, File);
    Found = detection.chosen >= 0;
    if (!Found) {
        fprintf(out, "%s: no template matches\n", File.c_str());
        if (remembered && *remembered) fprintf(out, "  the remembered template would run: %s\n", remembered);
        return;
    }
    const DetectionCandidate& chosen = candidates[detection.chosen];
    fprintf(out, "%s: %s (%s)\n", File.c_str(), chosen.name.c_str(), chosen.path.c_str());
    fprintf(out, "  by %s\n", Why(chosen, head, File).c_str());
    for (int other : detection.others)
        fprintf(out, "  also matches: %s, by %s\n", candidates[other].name.c_str(),
                Why(candidates[other], head, File).c_str());
}

std::string DescribeSignatures(const char* path) {
    TemplateSignatures signatures = ReadTemplateSignatures(path);
    std::string text;
    for (const Magic& magic : signatures.magics)
        text += "    magic: " + std::to_string(magic.offset) + " " + magic.text + "\n";
    if (!signatures.extensions.empty()) {
        text += "    extensions:";
        for (const std::string& extension : signatures.extensions) text += " " + extension;
        text += "\n";
    }
    for (const std::string& problem : signatures.problems) text += "    unreadable signature, " + problem + "\n";
    return text;
}
