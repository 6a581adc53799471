// #if expressions: the evaluator of #if, #elif and #assert, and the type sizes of sizeof.
#pragma once
#include <cstdint>

namespace defrin {

// Reads a constant expression from the rest of the directive line, with macros expanded,
// and leaves the newline unread. Every error ends the evaluation with the value 1.
std::int32_t eval_expression();
// size_table: rows char, short, int, long, float, double, function pointer; column 1 the
// size, column 2 the pointer size.
void set_type_size(int row, int column, std::int16_t size);
void ifexpr_reset();

}  // namespace defrin
