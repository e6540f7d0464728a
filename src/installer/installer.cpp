// Add_strategy_Vesmira: importing it inserts the Vesmira option into the
// host's page, right after the line holding the host's Quenthar option.
#include "glue/args.hpp"
#include "glue/calls.hpp"
#include "glue/context.hpp"
#include "glue/iteration.hpp"
#include "glue/module_shell.hpp"
#include "glue/never_destroyed.hpp"

#include <cstddef>
#include <initializer_list>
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
using glue::Ref;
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

// Every name and fixed text the module uses, made once at start-up by the
// module shell (glue::make_names) and never destroyed.
struct Names {
    glue::GlueNames glue;  // what the glue looks up (`with`)
    // Modules and globals.
    glue::Name os{"os"};
    glue::Name sys{"sys"};
    glue::Name open{"open"};
    glue::Name print{"print"};
    glue::Name tempfile{"tempfile"};
    // Attributes of os, os.path, tempfile and the stat results.
    glue::Name path{"path"};
    glue::Name close{"close"};
    glue::Name unlink{"unlink"};
    glue::Name fstat{"fstat"};
    glue::Name stat{"stat"};
    glue::Name st_mode{"st_mode"};
    glue::Name st_uid{"st_uid"};
    glue::Name st_gid{"st_gid"};
    glue::Name fchown{"fchown"};
    glue::Name fchmod{"fchmod"};
    glue::Name chmod{"chmod"};
    glue::Name fsync{"fsync"};
    glue::Name replace{"replace"};
    glue::Name filename{"filename"};
    glue::Name filename2{"filename2"};
    glue::Name realpath{"realpath"};
    glue::Name fsdecode{"fsdecode"};
    glue::Name dirname{"dirname"};
    glue::Name basename{"basename"};
    glue::Name abspath{"abspath"};
    glue::Name join{"join"};
    glue::Name mkstemp{"mkstemp"};
    // Methods of files and str.
    glue::Name readlines{"readlines"};
    glue::Name writelines{"writelines"};
    glue::Name truncate{"truncate"};
    glue::Name fileno{"fileno"};
    glue::Name lstrip{"lstrip"};
    glue::Name rstrip{"rstrip"};
    glue::Name removesuffix{"removesuffix"};
    glue::Name endswith{"endswith"};
    // The module's own attributes, and the one the packaged host sets.
    glue::Name file{"__file__"};
    glue::Name meipass{"_MEIPASS"};
    glue::Name code1{"code1"};
    glue::Name base_path{"base_path"};
    glue::Name file_path_html{"file_path_html"};
    // Fixed texts and keywords.
    glue::Name line_feed{"\n"};
    glue::Name read_mode{"r"};
    glue::Name update_mode{"r+"};
    glue::Name write_mode{"w"};
    glue::Name temporary_suffix{".tmp"};
    glue::Name errors{"errors"};
    glue::Name opener{"opener"};
    glue::Name keep_undecodable{"surrogateescape"};
    glue::Name page_name{"index.html"};
    glue::Name closefd{"closefd"};
};

glue::NeverDestroyed<Names> the_names;  // not const: make_names fills its names in

const Names& names() noexcept { return the_names.get(); }

glue::ModuleShell& shell();

OwnedRef global(const glue::Name& name) { return glue::lookup_global(shell(), name); }

// os.<action>(*arguments) on a failure's way out: whether it was done. Its
// own error is dropped (the first error wins); `refused` tells whether it
// was a PermissionError.
bool undo_call(Ref os, const glue::Name& action, std::initializer_list<Ref> arguments, bool* refused = nullptr) {
    PyObject* argv[3] = {os.get(), nullptr, nullptr};
    std::size_t count = 1;
    for (Ref argument : arguments) argv[count++] = argument.get();
    OwnedRef done = OwnedRef::steal(PyObject_VectorcallMethod(action, argv, count, nullptr));
    if (done) return true;
    if (refused) *refused = PyErr_ExceptionMatches(PyExc_PermissionError) != 0;
    PyErr_Clear();
    return false;
}

void close_descriptor(Ref os, Ref fd) { undo_call(os, names().close, {fd}); }

// Removes the temporary file. Windows removes no read-only file, and the
// file carries the page's read-only bit once the page's bits are copied: a
// removal refused is tried once more with the file made writable (on Linux
// a refusal means the folder no longer takes changes, and the second try
// fails the same way).
void remove_temporary(Ref os, Ref path) {
    bool refused = false;
    if (undo_call(os, names().unlink, {path}, &refused) || !refused) return;
    OwnedRef owner_read_write = OwnedRef::steal(PyLong_FromLong(0600));
    if (!owner_read_write) {
        PyErr_Clear();
        return;
    }
    if (undo_call(os, names().chmod, {path, owner_read_write})) undo_call(os, names().unlink, {path});
}

// A descriptor to close or a temporary file to remove: done by the way
// that succeeds, or by `undo_on_failure` when the work fails. The clean-up
// of a failure runs in the handler, once the failure has unwound, never from
// a destructor: os.close gives up the interpreter's lock, and the
// interpreter may end a daemon thread right there while the process exits.
class CleanUp {
public:
    // Closes or removes the target on a failure's way out, raising nothing.
    using Undo = void (*)(Ref os, Ref target);

    CleanUp(OwnedRef os, Undo undo, OwnedRef target) : os_(std::move(os)), undo_(undo), target_(std::move(target)) {}
    CleanUp(const CleanUp&) = delete;
    CleanUp& operator=(const CleanUp&) = delete;

    Ref target() const { return target_; }
    // The clean-up is no longer wanted; hands the target over.
    OwnedRef dismiss() { return std::exchange(target_, nullptr); }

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
                undo_(os_, target_);
            }
            throw;
        }
    }

private:
    OwnedRef os_;
    Undo undo_;
    OwnedRef target_;
};

// The opener given to `open` for the page: opens without waiting, then
// accepts only a regular file (after following links). The check is made on
// the opened descriptor, so the page cannot be swapped between check and use.

GLUE_FUNCTION(open_regular_file, path, flags) {
    const Names& n = names();
    const Ref path = args.path;
    OwnedRef os = global(n.os);
    OwnedRef flags = require(PyNumber_Or(args.flags.get(), glue::new_int(kCheckBeforeUseFlags).get()));
    CleanUp descriptor(os, close_descriptor, call_method(os, n.open, path, flags));
    return descriptor.undo_on_failure([&] {
        OwnedRef mode = get_attr(call_method(os, n.fstat, descriptor.target()), n.st_mode);
        OwnedRef file_type = require(PyNumber_And(mode.get(), glue::new_int(kFileTypeBits).get()));
        if (!glue::compare(file_type, glue::new_int(kRegularFile), Py_EQ)) {
            glue::raise_format(PyExc_OSError, "Not a regular file: %R", path.get());
        }
        return descriptor.dismiss();
    });
}

// open(file_path, mode, errors=errors, opener=<only regular files>)
OwnedRef open_page(Ref file_path, const glue::Name& mode, Ref errors) {
    const Names& n = names();
    OwnedRef opener = require(PyCFunction_New(&open_regular_file_function.def, nullptr));
    OwnedRef kwnames = require(PyTuple_Pack(2, n.errors.get(), n.opener.get()));
    return glue::call_with_keywords(global(n.open), {file_path, mode}, {errors, opener}, kwnames);
}

OwnedRef read_lines_with(Ref file_path, Ref errors) {
    OwnedRef file = open_page(file_path, names().read_mode, errors);
    OwnedRef lines = glue::with_context(file, [](Ref opened) { return call_method(opened, names().readlines); });
    return glue::assigned(std::move(lines), "lines");
}

// Reads the file's lines in text mode with the platform's default encoding
// and universal line ends. A page that this encoding cannot decode (a UTF-8
// page on a Windows whose code page lacks some of its bytes) is read again
// with each undecodable byte kept as it is: it becomes a lone surrogate,
// which writing with the same handler turns back into that byte. `errors`
// gets the handler the lines were read with (None: the default, strict),
// for writing them back.
OwnedRef read_lines(Ref file_path, OwnedRef& errors) {
    errors = glue::none();
    try {
        return read_lines_with(file_path, errors);
    } catch (const glue::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw;
        PyErr_Clear();
    }
    errors = Ref(names().keep_undecodable).owned();
    return read_lines_with(file_path, errors);
}

// Gives the new page the old one's owner and group where the process may
// set them; failing that, the group alone. A refusal is not an error: the
// page then belongs to the process, as any new file would.
void keep_owner(Ref os, Ref fd, Ref old_stat) {
#ifndef _WIN32
    OwnedRef uid = get_attr(old_stat, names().st_uid);
    OwnedRef gid = get_attr(old_stat, names().st_gid);
    OwnedRef keep_uid = glue::new_int(-1);
    for (Ref owner : {Ref(uid), Ref(keep_uid)}) {
        try {
            call_method(os, names().fchown, fd, owner, gid);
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
void write_in_place(Ref file_path, Ref new_lines, Ref errors) {
    const Names& n = names();
    OwnedRef file = open_page(file_path, n.update_mode, errors);
    glue::with_context(file, [&n, new_lines](Ref opened) {
        call_method(opened, n.writelines, new_lines);
        call_method(opened, n.truncate);
        return call_method(global(n.os), n.fsync, call_method(opened, n.fileno));
    });
}

// Makes the pending OSError, raised for the temporary file, name the page:
// the temporary file is gone by the time the error is reported.
void name_page_in_error(Ref temporary, Ref file_path) {
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return;
    const Names& n = names();
    OwnedRef error = OwnedRef::steal(PyErr_GetRaisedException());
    OwnedRef named = OwnedRef::steal(PyObject_GetAttr(error.get(), n.filename));
    if (named && named.get() == temporary.get() &&
        (PyObject_SetAttr(error.get(), n.filename, file_path.get()) < 0 ||
         PyObject_DelAttr(error.get(), n.filename2) < 0)) {
        PyErr_Clear();
    }
    PyErr_Clear();
    PyErr_SetRaisedException(error.release());
}

// Whether the page's permission bits lack the owner's write bit (on Windows:
// the page is read-only).
bool read_only(Ref permission_bits) {
    OwnedRef write_bit = require(PyNumber_And(permission_bits.get(), glue::new_int(0200).get()));
    return !glue::is_true(write_bit);
}

// Puts the temporary file in the page's place with one os.replace. Windows
// replaces no read-only file (Linux does, the folder permitting): when the
// page is read-only and the replace is refused, the page's read-only bit is
// cleared for a second try, and put back if that fails too. The new page
// already carries the old one's bits, the read-only bit included.
void put_in_place(Ref os, Ref temporary, Ref target, Ref permission_bits, Ref file_path) {
    const Names& n = names();
    const bool page_read_only = read_only(permission_bits);
    try {
        call_method(os, n.replace, temporary, target);
        return;
    } catch (const glue::PythonError&) {
        if (!page_read_only || !PyErr_ExceptionMatches(PyExc_PermissionError)) {
            name_page_in_error(temporary, file_path);
            throw;
        }
        OwnedRef refusal = OwnedRef::steal(PyErr_GetRaisedException());
        try {
            OwnedRef writable = require(PyNumber_Or(permission_bits.get(), glue::new_int(0200).get()));
            call_method(os, n.chmod, target, writable);
        } catch (const glue::PythonError&) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
            // The bit stays: the refusal of the replace is the error.
            PyErr_Clear();
            PyErr_SetRaisedException(refusal.release());
            name_page_in_error(temporary, file_path);
            throw;
        }
    }
    try {
        call_method(os, n.replace, temporary, target);
    } catch (const glue::PythonError&) {
        {
            glue::PendingErrorGuard keep_error;
            undo_call(os, n.chmod, {target, permission_bits});
        }
        name_page_in_error(temporary, file_path);
        throw;
    }
}

// Replaces the file's content with `new_lines` so that a failure half-way
// never leaves a truncated page: the lines go to a temporary file in the same
// folder, which then takes the page's place in one rename, with the page's
// owner, group and permission bits. A page that is a symbolic link keeps its
// link; its target is replaced. Other hard links to the page keep the old
// content. A folder that refuses the temporary file gets the page written in
// place instead. Whatever fails, the temporary file is removed and the page
// is left as it was.
void replace_content(Ref file_path, Ref new_lines, Ref errors) {
    const Names& n = names();
    OwnedRef os = global(n.os);
    OwnedRef path_module = get_attr(os, n.path);
    // As text whatever form the page was named in (bytes, a path object):
    // the temporary file's name is made of text.
    OwnedRef target = call_method(os, n.fsdecode, call_method(path_module, n.realpath, file_path));
    OwnedRef folder = call_method(path_module, n.dirname, target);
    OwnedRef name = call_method(path_module, n.basename, target);
    OwnedRef old_stat = call_method(os, n.stat, target);
    OwnedRef permission_bits = require(PyNumber_And(get_attr(old_stat, n.st_mode).get(), glue::new_int(07777).get()));

    OwnedRef tempfile = require(PyImport_Import(n.tempfile));
    OwnedRef prefix = require(PyUnicode_FromFormat(".%S.", name.get()));
    OwnedRef mkstemp = get_attr(tempfile, n.mkstemp);
    OwnedRef kwnames = require(Py_BuildValue("(sss)", "dir", "prefix", "suffix"));
    OwnedRef made;
    try {
        made = glue::call_with_keywords(mkstemp, {}, {folder, prefix, n.temporary_suffix}, kwnames);
    } catch (const glue::PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
        PyErr_Clear();
        write_in_place(file_path, new_lines, errors);
        return;
    }
    auto [fd, temporary_path] = unpack_pair(made);
    CleanUp temporary(os, remove_temporary, std::move(temporary_path));
    CleanUp descriptor(os, close_descriptor, std::move(fd));
    // On a failure the descriptor is closed before the file is removed
    // (Windows removes no open file).
    temporary.undo_on_failure([&] {
        descriptor.undo_on_failure([&] {
            // The file object borrows the descriptor: it stays ours to close
            // on every path, whether `open` succeeds or not.
            OwnedRef kwnames = require(PyTuple_Pack(2, n.errors.get(), n.closefd.get()));
            OwnedRef file = glue::call_with_keywords(global(n.open), {descriptor.target(), n.write_mode},
                                                     {errors, glue::boolean(false)}, kwnames);
            glue::with_context(file,
                               [&n, new_lines](Ref opened) { return call_method(opened, n.writelines, new_lines); });
            call_method(os, n.fsync, descriptor.target());
            // Owner first: a change of owner clears the set-user and set-group
            // bits. Both go through the descriptor: the temporary name lies in
            // a folder that others may write to, and could be swapped for a
            // link meanwhile.
            keep_owner(os, descriptor.target(), old_stat);
#ifndef _WIN32
            call_method(os, n.fchmod, descriptor.target(), permission_bits);
#else
            call_method(os, n.chmod, temporary.target(), permission_bits);
#endif
        });
        call_method(os, n.close, descriptor.dismiss());
        put_in_place(os, temporary.target(), target, permission_bits, file_path);
        temporary.dismiss();
    });
}

// Whether `line`, without its indentation and line end, is `text`.
bool line_holds(Ref line, Ref text) {
    OwnedRef unindented = call_method(line, names().lstrip);
    OwnedRef bare = call_method(unindented, names().removesuffix, names().line_feed);
    return glue::compare(bare, text, Py_EQ);
}

// Inserts `code_to_add` after the first line that contains `target_line`.
// With `unless_next_line`, a page whose line right after that one already
// holds that text is left as it is.
void insert_after_line(Ref file_path, Ref code_to_add, Ref target_line, const OwnedRef& unless_next_line = {}) {
    const Names& n = names();
    OwnedRef errors;
    OwnedRef lines = read_lines(file_path, errors);
    OwnedRef new_lines = glue::new_list({});
    const Ref line_feed = n.line_feed;
    bool found = false;
    bool next_is_after_anchor = false;
    bool already_there = false;

    OwnedRef iterator = require(PyObject_GetIter(lines.get()));
    while (OwnedRef line = glue::next_item(iterator)) {
        if (next_is_after_anchor) {
            already_there = line_holds(line, unless_next_line);
            next_is_after_anchor = false;
        }
        glue::append(new_lines, line);
        if (glue::check(PySequence_Contains(line.get(), target_line.get())) && !found) {
            if (glue::is_true(call_method(line, n.endswith, line_feed))) {
                OwnedRef stripped = call_method(line, n.rstrip, line_feed);
                glue::check(PyList_SetItem(new_lines.get(), PyList_GET_SIZE(new_lines.get()) - 1, stripped.release()));
            }
            glue::append(new_lines, code_to_add);
            found = true;
            next_is_after_anchor = static_cast<bool>(unless_next_line);
        }
    }

    if (!found) {
        OwnedRef shown = require(PyObject_Format(target_line.get(), nullptr));
        OwnedRef message =
            require(PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
        call(global(n.print), message);
        return;
    }
    if (already_there) return;
    replace_content(file_path, new_lines, errors);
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
        call(global(names().print), message);
    }
    return glue::none();
}

GLUE_FUNCTION(add_code_after_line, file_path, code_to_add, target_line) {
    return reporting_errors([&] { insert_after_line(args.file_path, args.code_to_add, args.target_line); });
}

void startup(PyObject* module) {
    const Names& n = names();
    glue::import_module_as(module, "os", "os");
    glue::import_module_as(module, "sys", "sys");
    glue::bind_function(module, kModuleName, &add_code_after_line_function.def);

    const std::string option_line = "\n" + std::string(kOptionIndent, ' ') + kOption + "\n";
    OwnedRef code1 = new_str(option_line.c_str());
    glue::check(PyObject_SetAttr(module, n.code1, code1.get()));

    // The page lies beside this module, or in the packaged host's folder.
    const Ref self = Ref::borrow(module);  // the module being made, held by the import
    OwnedRef os = get_attr(self, n.os);
    OwnedRef path_module = get_attr(os, n.path);
    OwnedRef own_file = get_attr(self, n.file);
    OwnedRef own_folder = call_method(path_module, n.dirname, call_method(path_module, n.abspath, own_file));
    OwnedRef sys = get_attr(self, n.sys);
    OwnedRef base_path = own_folder;
    if (PyObject* packaged = PyObject_GetAttr(sys.get(), n.meipass)) {
        base_path = OwnedRef::steal(packaged);
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    } else {
        glue::throw_pending();
    }
    glue::check(PyObject_SetAttr(module, n.base_path, base_path.get()));
    OwnedRef file_path_html = call_method(path_module, n.join, base_path, n.page_name);
    glue::check(PyObject_SetAttr(module, n.file_path_html, file_path_html.get()));

    // The same call as add_code_after_line(file_path_html, code1, anchor),
    // except that a page already holding the option right after the anchor
    // is left alone: each start of the host imports this module again.
    OwnedRef anchor = new_str(kAnchor);
    OwnedRef option = new_str(kOption);
    OwnedRef done = OwnedRef::steal(glue::boundary(glue::entry_name<add_code_after_line_signature>, [&] {
        return reporting_errors([&] { insert_after_line(file_path_html, code1, anchor, option); });
    }));
    if (!done) glue::throw_pending();
}

glue::ModuleShell the_shell{kModuleName, "init Add_strategy_Vesmira", startup};

glue::ModuleShell& shell() { return the_shell; }

}  // namespace

}  // namespace installer

const glue::GlueNames& glue::glue_names() noexcept { return installer::names().glue; }

PyMODINIT_FUNC PyInit_Add_strategy_Vesmira() { return glue::shell_init<installer::the_shell>(); }
