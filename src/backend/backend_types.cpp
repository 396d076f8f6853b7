/*
 * Builds the log line for a backend error, omitting a zero status.
 */
#include "backend/backend_types.hpp"

namespace hr {

std::string BackendError::Report() const {
    std::string report = errorMessage + " (" + error;
    if (httpStatus != 0) report += ", " + std::to_string(httpStatus);
    return report + ")";
}

}  // namespace hr
