#pragma once

#include <QIcon>

namespace vantorel {

// The pictures of the map's zoom buttons, drawn here rather than shipped.
QIcon zoomInPicture();  // a magnifying glass with a plus sign
QIcon zoomOutPicture(); // a magnifying glass with a minus sign
QIcon fitPicture();     // a sheet with two green circling arrows

} // namespace vantorel
