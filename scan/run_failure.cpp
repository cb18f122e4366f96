// The failures a scan run can end with, by their types.
#include "scan/run_failure.h"

#include "readouts/run_context.h"
#include "scan/exclude_rules.h"
#include "scan/folder_walk.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace vellicor {

// Sorts a caught exception into a RunFailure by rethrowing it and letting the catch clauses match
// its type. They are tried from top to bottom, so std::exception must stay below the types derived
// from it. Details such as a refused path or an error number go along with the what() text.
RunFailure runFailureOf(const std::exception_ptr& failure) {
    using Kind = RunFailureKind;
    // std::rethrow_exception needs a non-null pointer.
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const FolderRefused& refused) {
        return {refused.protectedFolder() ? Kind::ProtectedFolderRefused : Kind::FolderRefused,
                refused.path(), refused.verdict(), 0, refused.what()};
    } catch (const ExcludeRefused& refused) {
        // Every reason but TooLong becomes ExcludeNegated, so a new Why value needs a case here.
        return {refused.why() == ExcludeRefused::Why::TooLong ? Kind::ExcludeTooLong
                                                              : Kind::ExcludeNegated,
                refused.pattern(),
                {},
                0,
                refused.what()};
    } catch (const ScanStopped& stopped) {
        return {Kind::Stopped, {}, {}, 0, stopped.what()};
    } catch (const std::overflow_error& error) { // IntegerOverflow, from a checked count or size
        return {Kind::Overflow, {}, {}, 0, error.what()};
    } catch (const std::range_error& error) { // RangeError: more records than fit
        return {Kind::OutOfRange, {}, {}, 0, error.what()};
    } catch (const std::bad_alloc& error) {
        return {Kind::OutOfMemory, {}, {}, 0, error.what()};
    } catch (const std::length_error& error) { // more than a container can ever hold
        return {Kind::OutOfMemory, {}, {}, 0, error.what()};
    } catch (const std::system_error& error) {
        const std::error_category& category = error.code().category();
        // Only these two categories keep their number: ENOENT arrives as 2, but an iostream
        // failure becomes Unexpected with 0.
        if (category == std::generic_category() || category == std::system_category())
            return {Kind::SystemError, {}, {}, error.code().value(), error.what()};
        return {Kind::Unexpected, {}, {}, 0, error.what()};
    } catch (const std::exception& error) {
        return {Kind::Unexpected, {}, {}, 0, error.what()};
    } catch (...) {
        // Not a std::exception, so there is no what() to pass on; the result is the same as for
        // null.
        return {};
    }
}

} // namespace vellicor
