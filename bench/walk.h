#pragma once

// The HL7 library's own walk of a message, the floor its readers are
// measured against: every field, repetition, component and subcomponent
// visited once, by the separators the message declares. The library's row
// walks messages in memory; obrantis_walk walks a file's messages as the
// programs read them, for obrantis-validate's row.

#include "message.h"
#include "parts.h"

#include <cstddef>
#include <string_view>

// The count of subcomponents in the message: the leaves of every field.
inline std::size_t walkEveryPart(const MessageView& view)
{
    std::size_t parts = 0;
    const Separators& marks = view.separators();
    for (const MessageView::Segment& segment : view.segments())
        view.forEachField(segment, [&](int, std::string_view field) {
            forEachPart(field, marks.repetition, [&](int, std::string_view repetition) {
                forEachPart(repetition, marks.component, [&](int, std::string_view component) {
                    forEachPart(component, marks.subcomponent, [&](int, std::string_view) {
                        ++parts;
                        return true;
                    });
                    return true;
                });
                return true;
            });
            return true;
        });
    return parts;
}
