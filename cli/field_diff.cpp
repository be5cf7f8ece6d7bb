/*
 * Compares two files field by field by running the command once per file, each in its own child
 * process, and matching the records the two runs send back through pipes. CompareFiles picks one
 * template for both files with ChooseTemplate and starts both runs with Start. It then polls the
 * signal descriptor and both pipes: Take decodes whatever whole records have arrived, and Match
 * pairs each one with a record of the same key waiting from the other side, or parks it in its own
 * side's pending map. Once both pipes end, unmatched records become removals or additions, the
 * list is sorted by line and written as text or JSON lines, and the status follows diff(1).
 */
#include "field_diff.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "child_runs.h"
#include "field_records.h"
#include "json_lines.h"
#include "template_folders.h"

namespace {

// The order matters in two places: WriteJson indexes its names by it, and the sort puts higher
// values first on the same line, so Removed comes before Added, which comes before Changed.
enum class Change { Changed, Added, Removed };

struct Difference {
    Change change;
    FieldRecord a, b;  // the side a field is missing from stays empty
    // An added field exists only in B, so it sorts by B's line; every other kind sorts by A's
    // line.
    int64_t Line() const { return change == Change::Added ? b.line : a.line; }
};

// One file's run, read as its records come.
struct Side {
    std::string file, name;
    pid_t pid = -1;
    int fd = -1;
    std::string data;
    // `at` is where the next unread record starts in `data`; the bytes before it are consumed and
    // are trimmed in Take once they pass 1 MiB.
    size_t at = 0;
    uint64_t records = 0;
    bool ended = false;  // every record is in
    int status = 0;
    // Records of this side whose key the other side has not produced yet. What is left after both
    // runs end becomes Removed (for A) or Added (for B).
    std::unordered_map<std::string, FieldRecord> pending;  // not yet matched
};

// A side reads at most this many records ahead of the other, so that the
// fields waiting for their match stay few when the files are alike.
const uint64_t Lead = 1 << 16;

// The template both files are read with: -t's, else the one A's signature
// picks. Empty when there is none; the problem is reported.
std::string ChooseTemplate(const Options& options, const Side& a, const Side& b) {
    // A template named with -t is used as given for both files, and nothing is detected.
    if (!options.answers.templateName.empty()) return options.answers.templateName;
    std::string problem;
    std::vector<TemplateFolder> folders = TemplateFoldersInOrder(options.templatesFolder, problem);
    if (!problem.empty()) {
        fprintf(stderr, "fieldscope: %s\n", problem.c_str());
        return "";
    }
    std::vector<TemplateEntry> entries = FindTemplates(folders);
    auto detect = [&](const Side& side) {
        return DetectTemplate(entries, ReadDetectionBytes(side.file, options.offset, entries), side.name).chosen;
    };
    int chosen = detect(a);
    if (chosen < 0) {
        fprintf(stderr, "fieldscope: no template matches %s; choose one with -t (fieldscope --list)\n",
                a.name.c_str());
        return "";
    }
    // B's detection only decides whether a note is printed; B is read with A's template either
    // way.
    int other = detect(b);
    if (other != chosen)
        fprintf(stderr, "fieldscope: note: %s %s; both files are read with %s\n", b.name.c_str(),
                other < 0 ? "matches no template" : ("is picked by " + entries[(size_t)other].name).c_str(),
                entries[(size_t)chosen].name.c_str());
    return entries[(size_t)chosen].path;
}

bool Start(Side& side, const Options& options, const std::string& templatePath,
           const std::function<int(Options&)>& runFile) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    Options one = options;
    one.diff = false;
    one.files = {side.file};
    one.file = side.file;
    one.fileName = side.name;
    one.format = OutputFormat::Fields;
    one.pager = false;
    one.answers.interactive = false;
    one.answers.templateName = templatePath;
    // The child's records go into the pipe's write end. Its error output is given -1, which
    // RunEachFile also uses for a run that writes straight to the command's own output.
    side.pid = StartChild([&] { return runFile(one); }, ends[1], -1);
    // The parent closes its copy of the write end, so a read sees end of file once the child's
    // copy closes.
    close(ends[1]);
    side.fd = ends[0];
    return side.pid > 0;
}

void Match(Side& from, Side& other, bool fromA, FieldRecord& record, std::vector<Difference>& differences) {
    // For example, A yields "IHDR/Width" before B reaches it, so it waits in A's pending map. When
    // B's record with that key arrives, the two are compared on type, value and comment only (line
    // and offset are ignored), recorded as Changed only if one of them differs, and the waiting
    // entry is dropped.
    auto found = other.pending.find(record.key);
    if (found != other.pending.end()) {
        FieldRecord& a = fromA ? record : found->second;
        FieldRecord& b = fromA ? found->second : record;
        if (a.type != b.type || a.value != b.value || a.comment != b.comment)
            differences.push_back({Change::Changed, std::move(a), std::move(b)});
        other.pending.erase(found);
    } else if (other.ended) {
        if (fromA)
            differences.push_back({Change::Removed, std::move(record), {}});
        else
            differences.push_back({Change::Added, {}, std::move(record)});
    } else {
        // The key is copied first because the record itself is moved into the map in the same
        // call.
        std::string key = record.key;
        from.pending.emplace(std::move(key), std::move(record));
    }
}

// Reads what the side's run has written and matches every whole record.
void Take(Side& from, Side& other, bool fromA, std::vector<Difference>& differences) {
    char buffer[1 << 16];
    // One read per wakeup. Take is only called when poll reported this descriptor, so the read
    // does not block.
    ssize_t got = read(from.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return;
    if (got > 0) from.data.append(buffer, (size_t)got);
    FieldRecord record;
    // When only part of a record has arrived, ReadFieldRecord leaves `at` where it is, and the
    // rest comes with a later read.
    while (ReadFieldRecord(from.data, from.at, record)) {
        ++from.records;
        Match(from, other, fromA, record, differences);
    }
    // Consumed bytes are dropped only after 1 MiB has built up, so the buffer is not shifted on
    // every read.
    if (from.at > (1 << 20)) {
        from.data.erase(0, from.at);
        from.at = 0;
    }
    // A read of 0 (end of file) or an error ends the side; any partial record still in `data` is
    // never matched.
    if (got <= 0) {
        from.ended = true;
        close(from.fd);
        from.fd = -1;
    }
}

std::string Offset(int32_t offset) {
    char text[16];
    // A negative offset prints as its 32-bit pattern: -1 prints as "0xffffffff".
    snprintf(text, sizeof text, "0x%" PRIx32, (uint32_t)offset);
    return text;
}

// A field as a difference shows it: its value, with the type and the
// comment when those differ from the other side's.
std::string Shown(const FieldRecord& field, const FieldRecord& other, bool both) {
    std::string text;
    // Type and comment appear only when they differ from the other side. For example, A "u16 5"
    // against B "u32 5" prints as "~ key u16 5 -> u32 5  @0x10".
    if (both && field.type != other.type) text = field.type;
    if (!field.value.empty()) text += (text.empty() ? "" : " ") + field.value;
    if (both && field.comment != other.comment && !field.comment.empty())
        text += (text.empty() ? "// " : " // ") + field.comment;
    return text;
}

void WriteText(FILE* out, const Difference& d) {
    std::string line;
    if (d.change == Change::Changed) {
        line = "~ " + d.a.key + " " + Shown(d.a, d.b, true) + " -> " + Shown(d.b, d.a, true) + "  @" + Offset(d.a.offset);
        if (d.a.offset != d.b.offset) line += " -> " + Offset(d.b.offset);
    } else {
        const FieldRecord& field = d.change == Change::Added ? d.b : d.a;
        std::string value = Shown(field, field, false);
        line = (d.change == Change::Added ? "+ " : "- ") + field.key + (value.empty() ? "" : " " + value) + "  @" +
               Offset(field.offset);
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), out);
}

// Line and offset are always written; type, value or comment are left out when empty.
void AppendJsonField(std::string& out, const char* side, const FieldRecord& field) {
    out += ", \"";
    out += side;
    out += "\": {\"line\": ";
    AppendDecimal(out, field.line);
    out += ", \"offset\": ";
    AppendDecimal(out, field.offset);
    for (const auto& member : {std::make_pair("type", &field.type), std::make_pair("value", &field.value),
                               std::make_pair("comment", &field.comment)}) {
        if (member.second->empty()) continue;
        out += ", \"";
        out += member.first;
        out += "\": ";
        AppendJsonString(out, member.second->data(), member.second->size());
    }
    out += '}';
}

void WriteJson(FILE* out, const Difference& d) {
    static const char* const names[] = {"changed", "added", "removed"};
    std::string line = "{\"change\": \"";
    line += names[(int)d.change];
    // Path and key come from the side that exists; for Changed this is A's, and both sides share
    // the key.
    const FieldRecord& field = d.change == Change::Added ? d.b : d.a;
    line += "\", \"path\": ";
    AppendJsonString(line, field.path.data(), field.path.size());
    line += ", \"key\": ";
    AppendJsonString(line, field.key.data(), field.key.size());
    if (d.change != Change::Added) AppendJsonField(line, "a", d.a);
    if (d.change != Change::Removed) AppendJsonField(line, "b", d.b);
    line += "}\n";
    fwrite(line.data(), 1, line.size(), out);
}

}  // namespace

int CompareFiles(const Options& options, const std::function<int(Options&)>& runFile) {
    Side sides[2];
    for (int i = 0; i < 2; ++i) {
        sides[i].file = options.files[(size_t)i];
        sides[i].name = ShownName(options, sides[i].file);
    }
    std::string templatePath = ChooseTemplate(options, sides[0], sides[1]);
    if (templatePath.empty()) return EXIT_INVOCATION_FAILED;

    // Child exits and stop signals arrive through a descriptor, so the same poll that watches the
    // pipes also wakes for them.
    ChildSignals signals;
    for (Side& side : sides)
        if (!Start(side, options, templatePath, runFile)) {
            fprintf(stderr, "fieldscope: %s: cannot start its run: %s\n", side.name.c_str(), strerror(errno));
            side.ended = true;
            side.status = EXIT_INVOCATION_FAILED;
        }

    std::vector<Difference> differences;
    int stopSignal = 0;
    while (!sides[0].ended || !sides[1].ended) {
        pollfd watch[3] = {{signals.Descriptor(), POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        for (int i = 0; i < 2; ++i) {
            const Side &side = sides[i], &other = sides[1 - i];
            // Throttle: with A at 70000 records and B at 3000, A's count is past 3000 + 65536, so
            // A is not polled until B catches up or ends. A's pipe then fills and its run waits on
            // its writes.
            if (!side.ended && (other.ended || side.records <= other.records + Lead)) watch[i + 1].fd = side.fd;
        }
        if (poll(watch, 3, -1) < 0 && errno != EINTR) break;
        // SIGCHLD only wakes the loop. Any other signal is passed on to both runs, and the loop
        // keeps reading until both pipes end.
        while (int number = signals.Take()) {
            if (number == SIGCHLD) continue;
            stopSignal = number;
            for (const Side& side : sides)
                if (side.pid > 0) kill(side.pid, number);
        }
        for (int i = 0; i < 2; ++i)
            if (watch[i + 1].fd >= 0 && watch[i + 1].revents) Take(sides[i], sides[1 - i], i == 0, differences);
    }
    for (Side& side : sides) {
        int status;
        // The runs are reaped only after both pipes end; waitpid blocks here.
        if (side.pid > 0 && waitpid(side.pid, &status, 0) == side.pid) side.status = ShellStatus(status);
    }
    // Leftovers come from unordered maps in no set order; the sort that follows puts them in
    // place.
    for (auto& entry : sides[0].pending) differences.push_back({Change::Removed, std::move(entry.second), {}});
    for (auto& entry : sides[1].pending) differences.push_back({Change::Added, {}, std::move(entry.second)});

    // Ties on line keep Removed before Added before Changed, and the stable sort keeps arrival
    // order among equal entries.
    std::stable_sort(differences.begin(), differences.end(), [](const Difference& x, const Difference& y) {
        return x.Line() != y.Line() ? x.Line() < y.Line() : (int)x.change > (int)y.change;
    });
    for (const Difference& d : differences) (options.format == OutputFormat::Json ? WriteJson : WriteText)(stdout, d);

    // A stop signal or a failed run outranks any differences. Otherwise the result is 0 when
    // nothing differs and 1 when something does.
    bool trouble = stopSignal != 0;
    for (const Side& side : sides)
        if (side.status != 0) {
            fprintf(stderr, "fieldscope: %s: its run ended with status %d; the comparison is not whole\n",
                    side.name.c_str(), side.status);
            trouble = true;
        }
    if (trouble) return EXIT_INVOCATION_FAILED;
    return differences.empty() ? 0 : 1;
}
