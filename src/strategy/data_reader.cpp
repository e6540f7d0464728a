// read_data_from_file: one JSON document from a file, None for an empty file.
#include "strategy/vesmira.hpp"

#include "glue/calls.hpp"
#include "glue/context.hpp"

namespace vesmira {

GLUE_FUNCTION(read_data_from_file, file_path) {
    const glue::Ref file_path = args.file_path;
    // An empty file is not opened at all.
    const Globals& g = globals();
    OwnedRef status = glue::call_method(global(g.os), g.stat, file_path);
    OwnedRef size = glue::get_attr(status, g.st_size);
    if (glue::compare(size, glue::new_int(0), Py_EQ)) return glue::none();

    OwnedRef file = glue::call(global(g.open), file_path, g.read_mode);
    OwnedRef data =
        glue::with_context(file, [&g](glue::Ref opened) { return glue::call_method(global(g.json), g.load, opened); });
    return glue::assigned(std::move(data), "data");
}

}  // namespace vesmira
