// The faces command, and the text of its listing: one line per picture and
// the likeness cells of the table after them (pure functions).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "faces/face_hit.h"
#include "helper/common/args.h"

namespace quenzo {

Status run_faces(const Args& args);

// "{name}: {n} face(s) in {ms} ms" and, with a face, ", first {score} sure,
// {width}% wide" for the first (largest) face.
std::string face_list_line(const std::string& path, const std::vector<FaceHit>& hits, double ms);
// One cell per picture: the dot product of the first-face vectors as "%5.2f",
// or "    -" when either picture has no face.
std::vector<std::string> likeness_cells(const std::vector<std::optional<std::vector<float>>>& firsts,
                                        const std::optional<std::vector<float>>& one);
// Loads the models of models_dir() and prints the listing of the pictures.
Status detect_faces_cli(const std::vector<std::string>& paths);

}  // namespace quenzo
