// read_data_from_file: one JSON document from a file, None for an empty file.
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "glue/context.hpp"

namespace vesmira {

OwnedRef read_data_from_file(PyObject* file_path) {
    // An empty file is not opened at all.
    OwnedRef status = glue::call_method(global("os"), "stat", file_path);
    OwnedRef size = glue::get_attr(status, "st_size");
    if (glue::compare(size, glue::new_int(0), Py_EQ)) return glue::none();

    OwnedRef file = glue::call(global("open"), file_path, glue::new_str("r"));
    return glue::with_context(file, [](PyObject* opened) {
        return glue::call_method(global("json"), "load", opened);
    });
}

}  // namespace vesmira
