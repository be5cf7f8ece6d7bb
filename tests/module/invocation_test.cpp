// The module's handshake and the invocation's failure paths, with a host we
// control: versions, record sizes, plug-ins, the interpreter and the
// start-up chunk.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop.h"
#include "fieldscope_run.h"
#include "glyphon.h"
#include "quillon.h"
#include "user_dialogs.h"

namespace {

// Fixture for driving the module as a host would: each test gets a temporary templates folder, a
// loaded module with both plug-ins registered, a ten-byte file open, and a template that prints
// 'ran'. Tests still call CallHemLoad themselves, since several of them check what that call
// returns.
class Invocation : public ::testing::Test {
protected:
    // The environment comes before LoadModule because the module settles its templates folder when
    // it is loaded; MissingTemplatesFolder has to set the variable again and reload for the same
    // reason.
    void SetUp() override {
        templates = folder.Path() + "/templates";
        mkdir(templates.c_str(), 0700);
        setenv("FIELDSCOPE_TEMPLATES", templates.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder.Path() + "/config").c_str(), 1);
        std::string error;
        ASSERT_TRUE(host.LoadModule(ModulePath, error)) << error;
        // Plug-ins are looked up by name, so tests can remove one or swap in another service under
        // the same name.
        host.SetPlugin("Quillon", reinterpret_cast<void*>(ScriptService));
        host.SetPlugin("Glyphon", reinterpret_cast<void*>(ViewService));
        std::string file = folder.Write("file.bin", "0123456789");
        ASSERT_TRUE(host.OpenFile(file, error)) << error;
        // TemplateRan looks for this 'ran' in the listing to tell that a run got through.
        UseTemplate("print('ran')\n");
    }
    // The Quillon, Glyphon and handler settings are free functions whose effect outlasts a test,
    // so each one is put back to the accepted 1.2 versions with an open result of 0; otherwise a
    // refusal or handler set by one test would reach the next.
    void TearDown() override {
        QuillonConfigure(1, 2, 0);
        GlyphonSetVersion(1, 2);
        GlyphonSetUserHandler(nullptr);
    }
    // The installed dialog answers point the module's template choice at this file, so the next
    // Invoke runs the given source.
    void UseTemplate(const std::string& source) {
        DialogAnswers answers;
        answers.templatePath = folder.Write("templates/t.lua", source);
        InstallUserDialogs(answers);
    }
    // The texts the module showed in the host's message box.
    std::vector<std::string> Shown() const {
        // Each message must carry the module's caption; a wrong caption fails the test but the
        // texts are still returned for the caller's own check.
        std::vector<std::string> texts;
        for (const HostMessage& m : host.Messages()) {
            EXPECT_EQ(m.caption, "Fieldscope Error");
            texts.push_back(m.text);
        }
        return texts;
    }
    bool TemplateRan() const { return GlyphonListing().Text().find("ran") != std::string_view::npos; }

    TempFolder folder;
    std::string templates;
    HexEditor host;
};

using Texts = std::vector<std::string>;

// The version is high.low: 0.29 and below give -4, while 0.30 gives 0 and 1.0 also gives 0, so a
// higher high byte passes whatever the low one is.
TEST_F(Invocation, HemLoadRequiresInterfaceVersion30) {
    struct Case {
        uint8_t high, low;
        int32_t result;
    } cases[] = {{0, 0, -4}, {0, 29, -4}, {0, 30, 0}, {1, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(host.CallHemLoad(c.high, c.low), c.result) << (int)c.high << "." << (int)c.low;
}

TEST_F(Invocation, ModuleInfoRecord) {
    ASSERT_EQ(host.CallHemLoad(), 0);
    const ModuleInfo* info = host.Info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->size, sizeof(ModuleInfo));
    EXPECT_EQ(info->hostConstant, 4u);
    // 0 * 256 + 30 = 30, so the record reports interface version 0.30 back to the host.
    EXPECT_EQ(info->hostVersionHigh * 256 + info->hostVersionLow, 30);
    EXPECT_EQ(info->versionMajor, 1);
    EXPECT_EQ(info->versionMinor, 3);
    EXPECT_EQ(info->hostFlags, 0xFDFu);
    EXPECT_EQ(info->hostZero, 0u);
    EXPECT_NE(info->invoke, nullptr);
    for (uint8_t zero : info->hostZeros) EXPECT_EQ(zero, 0);
    // Texts are zero-filled to the width of their fields.
    EXPECT_EQ(std::string(info->name, sizeof info->name), std::string("Fieldscope") + std::string(6, '\0'));
    // Each text field is zero-filled to its full width: "Fieldscope" is 10 characters plus 6
    // zeros, and the description is 28 characters plus 32 zeros.
    EXPECT_EQ(std::string(info->description, sizeof info->description),
              std::string("Scriptable Structure Browser") + std::string(32, '\0'));
    // Each of the three about lines is 46 characters framed by '*'; the first is stars only and
    // the second begins "* ".
    for (const char* line : {info->about[0], info->about[1], info->about[2]}) {
        EXPECT_EQ(strlen(line), 46u);
        EXPECT_EQ(line[0], '*');
        EXPECT_EQ(line[45], '*');
    }
    EXPECT_EQ(std::string(info->about[0]), std::string(46, '*'));
    EXPECT_EQ(std::string(info->about[1], 2), "* ");
}

// A record size of 139 is refused with -1 and no message, while 140 is accepted and runs the
// template; a host failing to supply file information also gets -1 without any message.
TEST_F(Invocation, RecordSizeAndFileInformation) {
    ASSERT_EQ(host.CallHemLoad(), 0);
    EXPECT_EQ(host.Invoke(139), -1);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(host.Invoke(140), 0);
    EXPECT_TRUE(TemplateRan());
    host.FailFileInfo(true);
    EXPECT_EQ(host.Invoke(), -1);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(Invocation, WithoutGateEveryRequestFails) {
    // With the third argument false, loading still returns 0, yet every later request fails
    // silently.
    ASSERT_EQ(host.CallHemLoad(0, 30, false), 0);
    EXPECT_EQ(host.Invoke(), -1);
    EXPECT_TRUE(host.Messages().empty());
}

// The limit sits exactly at 4 GiB: 0xFFFFFFFF bytes run the template and 0x100000000 is refused. A
// refusal still returns 0 with a message. The files are sparse, so neither costs disk.
TEST_F(Invocation, FilesOf4GiBAreRefused) {
    struct Case {
        uint64_t size;
        bool refused;
    } cases[] = {{0xFFFFFFFFull, false}, {0x100000000ull, true}};
    ASSERT_EQ(host.CallHemLoad(), 0);
    for (const Case& c : cases) {
        std::string path = folder.Path() + "/sparse.bin";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, (off_t)c.size), 0);
        close(fd);
        std::string error;
        ASSERT_TRUE(host.OpenFile(path, error)) << error;
        EXPECT_EQ(host.Invoke(), 0);
        if (c.refused)
            EXPECT_EQ(Shown(), Texts{"Sorry, files bigger than 4G are not supported"});
        else
            EXPECT_TRUE(host.Messages().empty() && TemplateRan());
    }
}

TEST_F(Invocation, MissingTemplatesFolder) {
    // The folder is formed when the module is loaded.
    setenv("FIELDSCOPE_TEMPLATES", (folder.Path() + "/nowhere").c_str(), 1);
    std::string error;
    ASSERT_TRUE(host.LoadModule(ModulePath, error));
    ASSERT_EQ(host.CallHemLoad(), 0);
    EXPECT_EQ(host.Invoke(), 0);
    // The message text is fixed and does not name the folder that was actually looked for.
    EXPECT_EQ(Shown(), Texts{"Templates directory (%HIEW%\\LuaScripts\\Fieldscope) does not exist"});
}

// Glyphon needs at least 1.2 (1.1 and 0.9 refused, 2.0 accepted) and Quillon at least 1.1 (1.0 and
// 0.9 refused). Every case expects exactly one message, so each Invoke starts with a fresh message
// list.
TEST_F(Invocation, PluginVersions) {
    struct Case {
        int32_t viewerMajor, viewerMinor, scriptMajor, scriptMinor;
        const char* refusal;  // null: accepted
    } cases[] = {
        {1, 2, 1, 1, nullptr},
        {2, 0, 2, 0, nullptr},
        {1, 1, 1, 2, "At least Glyphon v1.02 is necessary. Please upgrade"},
        {0, 9, 1, 2, "At least Glyphon v1.02 is necessary. Please upgrade"},
        {1, 2, 1, 0, "At least Quillon v1.01 is expected"},
        {1, 2, 0, 9, "At least Quillon v1.01 is expected"},
    };
    ASSERT_EQ(host.CallHemLoad(), 0);
    for (const Case& c : cases) {
        GlyphonSetVersion(c.viewerMajor, c.viewerMinor);
        QuillonConfigure(c.scriptMajor, c.scriptMinor, 0);
        EXPECT_EQ(host.Invoke(), 0);
        if (c.refusal)
            EXPECT_EQ(Shown(), Texts{c.refusal});
        else
            EXPECT_TRUE(host.Messages().empty() && TemplateRan()) << c.viewerMajor << "." << c.viewerMinor;
    }
}

TEST_F(Invocation, MissingPlugins) {
    ASSERT_EQ(host.CallHemLoad(), 0);
    host.RemovePlugin("Glyphon");
    EXPECT_EQ(host.Invoke(), 0);
    EXPECT_EQ(Shown(), Texts{"Could not load Glyphon plugin"});
    // Glyphon is put back before Quillon is removed, so each check has exactly one plug-in
    // missing.
    host.SetPlugin("Glyphon", reinterpret_cast<void*>(ViewService));
    host.RemovePlugin("Quillon");
    EXPECT_EQ(host.Invoke(), 0);
    EXPECT_EQ(Shown(), Texts{"Could not load Quillon plugin"});
}

TEST_F(Invocation, ScriptHostWithoutLuaApi) {
    // A separate script host whose service lacks the Lua API counts as a missing plug-in; it is
    // closed only after Invoke, when the module no longer calls into it.
    void* bare = dlopen(BARE_SCRIPT_HOST_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bare, nullptr) << dlerror();
    host.SetPlugin("Quillon", dlsym(bare, "ScriptService"));
    ASSERT_EQ(host.CallHemLoad(), 0);
    EXPECT_EQ(host.Invoke(), 0);
    EXPECT_EQ(Shown(), Texts{"Could not load Quillon plugin"});
    dlclose(bare);
}

// Each open result has its own text, and any other code such as -5 falls to the generic internal
// error.
TEST_F(Invocation, InterpreterOpenResults) {
    struct Case {
        int32_t result;
        const char* text;
    } cases[] = {
        {SCRIPT_ERR_ALREADY_OPEN, "Lua interpreter is already open"},
        {SCRIPT_ERR_CANNOT_OPEN, "Could not open Lua interpreter"},
        {-5, "Quillon: internal error"},
    };
    ASSERT_EQ(host.CallHemLoad(), 0);
    for (const Case& c : cases) {
        QuillonConfigure(1, 2, c.result);
        EXPECT_EQ(host.Invoke(), 0);
        EXPECT_EQ(Shown(), Texts{c.text});
    }
    // The module closed the script host each time, so it opens again.
    QuillonConfigure(1, 2, 0);
    EXPECT_EQ(host.Invoke(), 0);
    EXPECT_TRUE(host.Messages().empty() && TemplateRan());
}

TEST_F(Invocation, StartupChunk) {
    ASSERT_EQ(host.CallHemLoad(), 0);
    // What the chunk defines is there for the template; its output reaches no listing.
    folder.Write("templates/Include/Fieldscope.dat", "print('chunk') Greeting = 'from the chunk'\n");
    UseTemplate("print(Greeting)\n");
    EXPECT_EQ(host.Invoke(), 0);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(std::string(GlyphonListing().Text()), "from the chunk\n");

    // A runtime error, a syntax error and a chunk that runs past its time all end in one message,
    // and each still returns 0.
    const char* failing[] = {"error('no')\n", "this is not Lua\n",
                             // still running after 3 s: refused, and stopped when the host closes
                             "local t = os.time() while os.time() - t < 5 do end\n"};
    for (const char* chunk : failing) {
        folder.Write("templates/Include/Fieldscope.dat", chunk);
        EXPECT_EQ(host.Invoke(), 0);
        EXPECT_EQ(Shown(), Texts{"Couldn't load Fieldscope.dat"}) << chunk;
    }
}

TEST_F(Invocation, CancelledBrowserLeavesRecordAlone) {
    ASSERT_EQ(host.CallHemLoad(), 0);
    DialogAnswers answers;
    answers.templateName = folder.Path() + "/missing.lua";
    InstallUserDialogs(answers);
    bool viewerShown = false;
    // The handler is a lambda without captures, so it reaches the test's flag through this static
    // pointer.
    static bool* shown;
    shown = &viewerShown;
    GlyphonSetUserHandler([](HWND window, ListingDocument&) {
        *shown = true;
        PostKeyMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(host.Invoke(), 0);
    // The template file is missing, so the viewer never opens, no goto is asked of the host and
    // nothing is shown.
    EXPECT_FALSE(viewerShown);
    EXPECT_FALSE(host.Goto().requested);
    EXPECT_TRUE(host.Messages().empty());
}

// The user's handler moves the caret straight in the document; the viewer's
// answers to the module must follow at once, with no other request between.
TEST_F(Invocation, CaretMovedByTheUserIsWhatTheViewerAnswers) {
    UseTemplate("for i = 1, 5 do print('line', i) end\n");
    ASSERT_EQ(host.CallHemLoad(), 0);
    static int asked, wrong;
    asked = wrong = 0;
    GlyphonSetUserHandler([](HWND window, ListingDocument& listing) {
        ViewRequest request = {};
        request.size = sizeof request;
        request.op = VIEW_GET_INFO;
        ViewService(&request);
        for (uintptr_t line : {2, 0, 4}) {
            listing.Send(ListingDocument::kSciGotoLine, line, 0);
            intptr_t caret = request.info.directFunction(request.info.directPointer, SCI_GETCURRENTPOS, 0, 0);
            intptr_t caretLine =
                request.info.directFunction(request.info.directPointer, SCI_LINEFROMPOSITION, (uintptr_t)caret, 0);
            ++asked;
            if (caret != listing.Caret() || caretLine != (intptr_t)line) ++wrong;
        }
        PostKeyMessage(window, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_EQ(host.Invoke(), 0);
    EXPECT_GT(asked, 0);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
