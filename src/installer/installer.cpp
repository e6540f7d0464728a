// Add_strategy_Vesmira: importing it inserts the Vesmira option into the
// host's page, right after the line holding the host's Quenthar option.
#include "glue/args.hpp"
#include "glue/calls.hpp"
#include "glue/context.hpp"
#include "glue/module_shell.hpp"

namespace installer {

using glue::call;
using glue::call_method;
using glue::get_attr;
using glue::new_str;
using glue::OwnedRef;
using glue::require;

namespace {

constexpr const char* kOptionLine =
    "\n                                                <option value=\"Vesmira\">Vesmira</option>\n";
constexpr const char* kAnchor = "<option value=\"Quenthar\">Quenthar</option> ";

glue::ModuleShell& shell();

OwnedRef global(const char* name) { return glue::lookup_global(shell(), name); }

// Reads the file's lines in text mode with the platform's default encoding
// and universal line ends.
OwnedRef read_lines(PyObject* file_path) {
    OwnedRef file = call(global("open"), file_path, new_str("r"));
    return glue::with_context(file, [](PyObject* opened) { return call_method(opened, "readlines"); });
}

// Removes a temporary file unless the write that made it was committed,
// keeping any pending error as it is.
class TemporaryFile {
public:
    TemporaryFile(OwnedRef os, OwnedRef path) : os_(std::move(os)), path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_) return;
        glue::PendingErrorGuard keep_error;
        PyObject* removed = PyObject_CallMethod(os_, "unlink", "O", path_.get());
        Py_XDECREF(removed);
        PyErr_Clear();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    PyObject* path() const { return path_; }
    void commit() { path_ = nullptr; }

private:
    OwnedRef os_;
    OwnedRef path_;
};

// Replaces the file's content with `new_lines` so that a failure half-way
// never leaves a truncated page: the lines go to a temporary file in the same
// folder, which then takes the page's place in one rename, with the page's
// permission bits. A page that is a symbolic link keeps its link; its target
// is replaced.
void replace_content(PyObject* file_path, PyObject* new_lines) {
    OwnedRef os = global("os");
    OwnedRef path_module = get_attr(os, "path");
    OwnedRef target = call_method(path_module, "realpath", file_path);
    OwnedRef folder = call_method(path_module, "dirname", target);
    OwnedRef name = call_method(path_module, "basename", target);
    OwnedRef mode = get_attr(call_method(os, "stat", target), "st_mode");

    OwnedRef tempfile = require(PyImport_ImportModule("tempfile"));
    OwnedRef prefix = require(PyUnicode_FromFormat(".%S.", name.get()));
    OwnedRef mkstemp = get_attr(tempfile, "mkstemp");
    OwnedRef kwnames = require(Py_BuildValue("(sss)", "dir", "prefix", "suffix"));
    OwnedRef suffix = new_str(".tmp");
    OwnedRef made = glue::call_with_keywords(mkstemp, {}, {folder.get(), prefix.get(), suffix.get()}, kwnames);
    OwnedRef fd = OwnedRef::new_reference(PyTuple_GetItem(made, 0));
    TemporaryFile temporary(os, OwnedRef::new_reference(PyTuple_GetItem(made, 1)));

    OwnedRef file = call(global("open"), fd, new_str("w"));
    glue::with_context(file, [new_lines](PyObject* opened) {
        call_method(opened, "writelines", new_lines);
        call_method(opened, "flush");
        return call_method(global("os"), "fsync", call_method(opened, "fileno"));
    });
    OwnedRef permission_bits = require(PyNumber_And(mode, glue::new_int(07777)));
    call_method(os, "chmod", temporary.path(), permission_bits);
    call_method(os, "replace", temporary.path(), target);
    temporary.commit();
}

// Inserts `code_to_add` after the first line that contains `target_line`.
void insert_after_line(PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
    OwnedRef lines = read_lines(file_path);
    OwnedRef new_lines = require(PyList_New(0));
    OwnedRef line_feed = new_str("\n");
    bool found = false;

    OwnedRef iterator = require(PyObject_GetIter(lines));
    while (OwnedRef line = OwnedRef::steal(PyIter_Next(iterator))) {
        glue::check(PyList_Append(new_lines, line));
        if (glue::check(PySequence_Contains(line, target_line)) && !found) {
            if (glue::is_true(call_method(line, "endswith", line_feed))) {
                OwnedRef stripped = call_method(line, "rstrip", line_feed);
                glue::check(PyList_SetItem(new_lines, PyList_GET_SIZE(new_lines.get()) - 1, stripped.release()));
            }
            glue::check(PyList_Append(new_lines, code_to_add));
            found = true;
        }
    }
    if (PyErr_Occurred()) glue::throw_pending();

    if (!found) {
        OwnedRef shown = require(PyObject_Format(target_line, nullptr));
        OwnedRef message = require(
            PyUnicode_FromFormat("Target line '%U' not found in file. Code not added.", shown.get()));
        call(global("print"), message);
        return;
    }
    replace_content(file_path, new_lines);
}

OwnedRef add_code_after_line(const glue::BoundArgs& args) {
    try {
        insert_after_line(args[0], args[1], args[2]);
    } catch (const glue::PythonError&) {
        // Ordinary exceptions are reported and the call returns None; an
        // interrupt or an exit request goes on to the caller.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        OwnedRef error = OwnedRef::steal(PyErr_GetRaisedException());
        OwnedRef shown = require(PyObject_Format(error, nullptr));
        OwnedRef message = require(PyUnicode_FromFormat("An error occurred: %U", shown.get()));
        call(global("print"), message);
    }
    return glue::none();
}

constexpr glue::Signature kAddCodeAfterLine = glue::make_signature(
    "add_code_after_line", "Add_strategy_Vesmira.add_code_after_line", "file_path", "code_to_add", "target_line");

PyMethodDef kFunctions[] = {
    glue::bound_function<kAddCodeAfterLine, add_code_after_line>(),
};

void startup(PyObject* module) {
    glue::import_module_as(module, "os", "os");
    glue::import_module_as(module, "sys", "sys");
    glue::bind_function(module, "Add_strategy_Vesmira", &kFunctions[0]);

    OwnedRef code1 = new_str(kOptionLine);
    glue::check(PyObject_SetAttrString(module, "code1", code1));

    // The page lies beside this module, or in the packaged host's folder.
    OwnedRef os = get_attr(module, "os");
    OwnedRef path_module = get_attr(os, "path");
    OwnedRef own_file = get_attr(module, "__file__");
    OwnedRef own_folder = call_method(path_module, "dirname", call_method(path_module, "abspath", own_file));
    OwnedRef sys = get_attr(module, "sys");
    OwnedRef base_path = own_folder;
    if (PyObject* packaged = PyObject_GetAttrString(sys, "_MEIPASS")) {
        base_path = OwnedRef::steal(packaged);
    } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    } else {
        glue::throw_pending();
    }
    glue::check(PyObject_SetAttrString(module, "base_path", base_path));
    OwnedRef file_path_html = call_method(path_module, "join", base_path, new_str("index.html"));
    glue::check(PyObject_SetAttrString(module, "file_path_html", file_path_html));

    OwnedRef add = get_attr(module, "add_code_after_line");
    call(add, file_path_html, code1, new_str(kAnchor));
}

glue::ModuleShell the_shell{"Add_strategy_Vesmira", "init Add_strategy_Vesmira", startup};

glue::ModuleShell& shell() { return the_shell; }

}  // namespace

}  // namespace installer

PyMODINIT_FUNC PyInit_Add_strategy_Vesmira() {
    return glue::shell_init<installer::the_shell>();
}
