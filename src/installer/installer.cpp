// Add_strategy_Vesmira: importing it inserts the Vesmira option into the
// host's page, right after the line holding the host's Quenthar option.
#include "glue/args.hpp"
#include "glue/calls.hpp"
#include "glue/context.hpp"
#include "glue/iteration.hpp"
#include "glue/module_shell.hpp"

#include <string>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace installer {

using glue::call;
using glue::call_method;
using glue::get_attr;
using glue::new_str;
using glue::OwnedRef;
using glue::require;
using glue::unpack_pair;

namespace {

constexpr char kModuleName[] = "Add_strategy_Vesmira";
constexpr const char* kOption = "<option value=\"Vesmira\">Vesmira</option>";
constexpr int kOptionIndent = 48;
constexpr const char* kAnchor = "<option value=\"Quenthar\">Quenthar</option> ";

// Added to the flags of every open of the page. Opening a FIFO for reading
// would wait for a writer, and a terminal could become the process's
// controlling terminal; with these the open returns at once and the file's
// type is checked before anything is read. Regular files ignore O_NONBLOCK.
#ifndef _WIN32
constexpr int kCheckBeforeUseFlags = O_NONBLOCK | O_NOCTTY;
#else
constexpr int kCheckBeforeUseFlags = 0;
#endif

// File type bits of st_mode; the values are the same on every platform
// Python runs on.
constexpr long kFileTypeBits = 0170000;
constexpr long kRegularFile = 0100000;

glue::ModuleShell& shell();

OwnedRef global(const char* name) { return glue::lookup_global(shell(), name); }

// A descriptor to close or a temporary file to remove with os.<action>:
// done by `run_now` on the way that succeeds, or by `undo_on_failure` when
// the work fails. The clean-up of a failure runs in the handler, once the
// failure has unwound, never from a destructor: os.close gives up the
// interpreter's lock, and the interpreter may end a daemon thread right there
// while the process exits.
class CleanUp {
public:
    CleanUp(OwnedRef os, const char* action, OwnedRef target)
        : os_(std::move(os)), action_(action), target_(std::move(target)) {}
    CleanUp(const CleanUp&) = delete;
    CleanUp& operator=(const CleanUp&) = delete;

    PyObject* target() const { return target_.get(); }
    // The clean-up is no longer wanted; hands the target over.
    OwnedRef dismiss() { return std::exchange(target_, nullptr); }
    // Runs the clean-up now, its failure raised like any other.
    void run_now() { call_method(os_, action_, dismiss()); }

    // Runs `work`; when it fails, runs the clean-up (unless dismissed) and
    // passes the failure on, keeping its error as it is: the first error
    // wins. A thread that no longer holds the interpreter (ended while the
    // process exits) leaves it undone.
    template <class Work>
    decltype(auto) undo_on_failure(Work&& work) {
        try {
            return work();
        } catch (...) {
            if (target_ && glue::holds_interpreter()) {
                glue::PendingErrorGuard keep_error;
                OwnedRef done = OwnedRef::steal(PyObject_CallMethod(os_.get(), action_, "O", target_.get()));
                if (!done) PyErr_Clear();
            }
            throw;
        }
    }

private:
    OwnedRef os_;
    const char* action_;
    OwnedRef target_;
};

// The opener given to `open` for the page: opens without waiting, then
// accepts only a regular file (after following links). The check is made on
// the opened descriptor, so the page cannot be swapped between check and use.
GLUE_PARAMETERS(OpenerArguments, path, flags);
constexpr glue::Signature kOpenRegularFile = glue::signature<OpenerArguments>(kModuleName, "open_regular_file");

OwnedRef open_regular_file(const OpenerArguments& args) {
    PyObject* path = args.path;
    PyObject* flags_asked = args.flags;
    OwnedRef os = global("os");
    OwnedRef flags = require(PyNumber_Or(flags_asked, glue::new_int(kCheckBeforeUseFlags).get()));
    CleanUp descriptor(os, "close", call_method(os, "open", path, flags));
    return descriptor.undo_on_failure([&] {
        OwnedRef mode = get_attr(call_method(os, "fstat", descriptor.target()), "st_mode");
        OwnedRef file_type = require(PyNumber_And(mode.get(), glue::new_int(kFileTypeBits).get()));
        if (!glue::compare(file_type, glue::new_int(kRegularFile), Py_EQ)) {
            glue::raise_format(PyExc_OSError, "Not a regular file: %R", path);
        }
        return descriptor.dismiss();
    });
}

glue::ExportedFunction opener_function = glue::exported<kOpenRegularFile, open_regular_file>();

// open(file_path, mode, opener=<only regular files>)
OwnedRef open_page(PyObject* file_path, const char* mode) {
    OwnedRef opener = require(PyCFunction_New(&opener_function.def, nullptr));
    OwnedRef kwnames = require(Py_BuildValue("(s)", "opener"));
    return glue::call_with_keywords(global("open"), {file_path, new_str(mode).get()}, {opener.get()}, kwnames.get());
}

// Reads the file's lines in text mode with the platform's default encoding
// and universal line ends.
OwnedRef read_lines(PyObject* file_path) {
    OwnedRef file = open_page(file_path, "r");
    OwnedRef lines = glue::with_context(file.get(), [](PyObject* opened) { return call_method(opened, "readlines"); });
    return glue::assigned(std::move(lines), "lines");
}

// Gives the new page the old one's owner and group where the process may
// set them; failing that, the group alone. A refusal is not an error: the
// page then belongs to the process, as any new file would.
void keep_owner(PyObject* os, PyObject* fd, PyObject* old_stat) {
#ifndef _WIN32
    OwnedRef uid = get_attr(old_stat, "st_uid");
    OwnedRef gid = get_attr(old_stat, "st_gid");
    OwnedRef keep_uid = glue::new_int(-1);
    for (PyObject* owner : {uid.get(), keep_uid.get()}) {
        try {
            call_method(os, "fchown", fd, owner, gid);
            return;
        } catch (const glue::PythonError&) {
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            PyErr_Clear();
        }
    }
#else
    // Windows files have no POSIX owner or group to copy.
    (void)os;
    (void)fd;
    (void)old_stat;
#endif
}

// Writes the lines over the page itself, for a folder that takes no new
// file. The page is opened without truncating it (it was read in full
// before) and cut to the new length only once everything is written.
// Every name linked to the page sees the new content.
void write_in_place(PyObject* file_path, PyObject* new_lines) {
    OwnedRef file = open_page(file_path, "r+");
    glue::with_context(file.get(), [new_lines](PyObject* opened) {
        call_method(opened, "writelines", new_lines);
        call_method(opened, "truncate");
        return call_method(global("os"), "fsync", call_method(opened, "fileno"));
    });
}

// Replaces the file's content with `new_lines` so that a failure half-way
// never leaves a truncated page: the lines go to a temporary file in the same
// folder, which then takes the page's place in one rename, with the page's
// owner, group and permission bits. A page that is a symbolic link keeps its
// link; its target is replaced. Other hard links to the page keep the old
// content. A folder that refuses the temporary file gets the page written in
// place instead.
void replace_content(PyObject* file_path, PyObject* new_lines) {
    OwnedRef os = global("os");
    OwnedRef path_module = get_attr(os, "path");
    OwnedRef target = call_method(path_module, "realpath", file_path);
    OwnedRef folder = call_method(path_module, "dirname", target);
    OwnedRef name = call_method(path_module, "basename", target);
    OwnedRef old_stat = call_method(os, "stat", target);

    OwnedRef tempfile = require(PyImport_ImportModule("tempfile"));
    OwnedRef prefix = require(PyUnicode_FromFormat(".%S.", name.get()));
    OwnedRef mkstemp = get_attr(tempfile, "mkstemp");
    OwnedRef kwnames = require(Py_BuildValue("(sss)", "dir", "prefix", "suffix"));
    OwnedRef suffix = new_str(".tmp");
    OwnedRef made;
    try {
        made = glue::call_with_keywords(mkstemp, {}, {folder.get(), prefix.get(), suffix.get()}, kwnames.get());
    } catch (const glue::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
        PyErr_Clear();
        write_in_place(file_path, new_lines);
        return;
    }
    auto [fd, temporary_path] = unpack_pair(made.get());
    CleanUp temporary(os, "unlink", std::move(temporary_path));
    CleanUp descriptor(os, "close", std::move(fd));
    // On a failure the descriptor is closed before the file is removed
    // (Windows removes no open file).
    temporary.undo_on_failure([&] {
        descriptor.undo_on_failure([&] {
            // The file object borrows the descriptor: it stays ours to close
            // on every path, whether `open` succeeds or not.
            OwnedRef closefd = require(Py_BuildValue("(s)", "closefd"));
            OwnedRef file = glue::call_with_keywords(global("open"), {descriptor.target(), new_str("w").get()},
                                                     {Py_False}, closefd.get());
            glue::with_context(file.get(),
                               [new_lines](PyObject* opened) { return call_method(opened, "writelines", new_lines); });
            call_method(os, "fsync", descriptor.target());
            // Owner first: a change of owner clears the set-user and set-group
            // bits. Both go through the descriptor: the temporary name lies in
            // a folder that others may write to, and could be swapped for a
            // link meanwhile.
            keep_owner(os.get(), descriptor.target(), old_stat.get());
            OwnedRef permission_bits =
                require(PyNumber_And(get_attr(old_stat, "st_mode").get(), glue::new_int(07777).get()));
#ifndef _WIN32
            call_method(os, "fchmod", descriptor.target(), permission_bits);
#else
            call_method(os, "chmod", temporary.target(), permission_bits);
#endif
        });
        descriptor.run_now();
        call_method(os, "replace", temporary.target(), target);
        temporary.dismiss();
    });
}

// Whether `line`, without its indentation and line end, is `text`.
bool line_holds(PyObject* line, PyObject* text) {
    OwnedRef unindented = call_method(line, "lstrip");
    OwnedRef bare = call_method(unindented, "removesuffix", new_str("\n"));
    return glue::compare(bare, text, Py_EQ);
}

// Inserts `code_to_add` after the first line that contains `target_line`.
// With `unless_next_line`, a page whose line right after that one already
// holds that text is left as it is.
void insert_after_line(PyObject* file_path, PyObject* code_to_add, PyObject* target_line,
                       PyObject* unless_next_line = nullptr) {
    OwnedRef lines = read_lines(file_path);
    OwnedRef new_lines = glue::new_list({});
    OwnedRef line_feed = new_str("\n");
    bool found = false;
    bool next_is_after_anchor = false;
    bool already_there = false;

    OwnedRef iterator = require(PyObject_GetIter(lines.get()));
    while (OwnedRef line = glue::next_item(iterator.get())) {
        if (next_is_after_anchor) {
            already_there = line_holds(line.get(), unless_next_line);
            next_is_after_anchor = false;
        }
        glue::append(new_lines, line);
        if (glue::check(PySequence_Contains(line.get(), target_line)) && !found) {
            if (glue::is_true(call_method(line, "endswith", line_feed))) {
                OwnedRef stripped = call_method(line, "rstrip", line_feed);
                glue::check(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, stripped.release()));
            }
            glue::append(new_lines, code_to_add);
            found = true;
            next_is_after_anchor = unless_next_line != nullptr;
        }
    }

    if (!found) {
        OwnedRef shown = require(PyObject_Format(target_line, nullptr));
        OwnedRef message =
            require(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
        call(global("print"), message);
        return;
    }
    if (already_there) return;
    replace_content(file_path, new_lines.get());
}

// Runs an insertion; ordinary exceptions are reported and the call returns
// None, while an interrupt or an exit request goes on to the caller.
template <class Insert>
OwnedRef reporting_errors(Insert&& insert) {
    try {
        insert();
    } catch (const glue::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        OwnedRef error = OwnedRef::steal(PyErr_GetRaisedException());
        OwnedRef shown = require(PyObject_Format(error.get(), nullptr));
        OwnedRef message = require(PyUnicode_FromFormat("An error occurred: %U", shown.get()));
        call(global("print"), message);
    }
    return glue::none();
}

GLUE_PARAMETERS(AddCodeArguments, file_path, code_to_add, target_line);
constexpr glue::Signature kAddCodeAfterLine = glue::signature<AddCodeArguments>(kModuleName, "add_code_after_line");

OwnedRef add_code_after_line(const AddCodeArguments& args) {
    return reporting_errors([&] { insert_after_line(args.file_path, args.code_to_add, args.target_line); });
}

glue::ExportedFunction add_code_after_line_function = glue::exported<kAddCodeAfterLine, add_code_after_line>();

void startup(PyObject* module) {
    glue::import_module_as(module, "os", "os");
    glue::import_module_as(module, "sys", "sys");
    glue::bind_function(module, kModuleName, &add_code_after_line_function.def);

    const std::string option_line = "\n" + std::string(kOptionIndent, ' ') + kOption + "\n";
    OwnedRef code1 = new_str(option_line.c_str());
    glue::check(PyObject_SetAttrString(module, "code1", code1.get()));

    // The page lies beside this module, or in the packaged host's folder.
    OwnedRef os = get_attr(module, "os");
    OwnedRef path_module = get_attr(os, "path");
    OwnedRef own_file = get_attr(module, "__file__");
    OwnedRef own_folder = call_method(path_module, "dirname", call_method(path_module, "abspath", own_file));
    OwnedRef sys = get_attr(module, "sys");
    OwnedRef base_path = own_folder;
    if (PyObject* packaged = PyObject_GetAttrString(sys.get(), "_MEIPASS")) {
        base_path = OwnedRef::steal(packaged);
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    } else {
        glue::throw_pending();
    }
    glue::check(PyObject_SetAttrString(module, "base_path", base_path.get()));
    OwnedRef file_path_html = call_method(path_module, "join", base_path, new_str("index.html"));
    glue::check(PyObject_SetAttrString(module, "file_path_html", file_path_html.get()));

    // The same call as add_code_after_line(file_path_html, code1, anchor),
    // except that a page already holding the option right after the anchor
    // is left alone: each start of the host imports this module again.
    OwnedRef anchor = new_str(kAnchor);
    OwnedRef option = new_str(kOption);
    OwnedRef done = OwnedRef::steal(glue::boundary(glue::entry_name<kAddCodeAfterLine>, [&] {
        return reporting_errors(
            [&] { insert_after_line(file_path_html.get(), code1.get(), anchor.get(), option.get()); });
    }));
    if (!done) glue::throw_pending();
}

glue::ModuleShell the_shell{kModuleName, "init Add_strategy_Vesmira", startup};

glue::ModuleShell& shell() { return the_shell; }

}  // namespace

}  // namespace installer

PyMODINIT_FUNC PyInit_Add_strategy_Vesmira() { return glue::shell_init<installer::the_shell>(); }
