#pragma once
// For rows whose work reads or writes a file: the row settles on the main thread what the work
// is, the work runs off it in the order the calls came (base/file_order.h), and the call is
// answered once the work is done, with its value as a row's own result would be:
//
//   return answer_in_file_order(path, [path, data] { return write_entry(path, data); });

#include <filesystem>
#include <type_traits>
#include <utility>

#include "base/file_order.h"
#include "shell/command_table.h"

namespace shell::commands {

template <class Work>
AnswerLater answer_in_file_order(std::filesystem::path file, Work work) {
    using Value = std::invoke_result_t<Work&>;
    return AnswerLater{[file = std::move(file), work = std::move(work)](Responder responder) mutable {
        base::run_in_file_order<Value>(file, std::move(work),
                                       [responder = std::move(responder)](base::Result<Value> value) mutable {
                                           answer_with(responder, std::move(value));
                                       });
    }};
}

}  // namespace shell::commands
