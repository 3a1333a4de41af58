// projection_map: the coordinate map kept from one image to the next while
// the geometry holds (the input position of every output pixel, and the
// displacement arrays of the input), and the projection through it.
#pragma once

#include "src/projection_rows.h"

// Projects job j through the map when it holds or can be built for j (the
// geometry met for the second time in a row, memory available, the map not
// busy with another caller): true when done, status that of the workers.
// False when the caller is to take the direct path; status is then a failure
// while building the map, or Success.
bool projection_map_project(const ProjectionJob& j, int threads, int& status);

// Fills the displacement arrays dx, dy (input size, zeros where the transform
// fails) of job j, from the kept copy while its key holds (use_map). Returns
// the status.
int projection_xy_fill(const ProjectionJob& j, int threads, bool use_map, float* dx, float* dy);
