#!/usr/bin/env python3
"""Harvests the quoted message texts from the design documents given as
arguments and prints the C++ table of built-in English defaults
(core/message_defaults.cpp) on standard output.

  tools/devel/harvest_messages.py DOC.md [DOC.md ...] > core/message_defaults.cpp

A message text is a double-quoted text tied to its message number in one of
these ways:
  - a text list:          - 114: "text"   - 115, 125: "text"
                          - 161 to 176 (...): "t1", "t2", ...
  - a number before it:   message 24 "text", catalog 61 "t", 62 "t", (939 "t"),
                          catalog 388: "text", catalog 717 ("text"),
                          382 or 755 "text"
  - a number after it:    "Valid" (901), "Transfer" (catalog 799), "_File" 244,
                          "Include _subdirs" checkbox (catalog 52)
  - a range after texts:  "_Alternate", "_Inclusive", "E_xclusive" (catalog 46-48)
  - a default:            message 2 (default "Yesterday")
  - a code table:         texts 999 to 1010 for the codes 1 to 12: 1 "t", ...,
                          other "t" beside "1030 otherwise"
  - a table row:          | 587 | "text" | under a catalog, message or id
                          column beside a text column
Numbers that stand for something else are passed over: requests (also a
table's request column), answers, pens, disks, signed offsets, font heights,
runs of three or more small value codes (0, 1, 2 ... of a field), the
locale's own string numbers, and a bare number before "(" (that text is the
buttons of the message). Where a number comes both before and after a text,
the larger is the message (the other is a code or a position).

When one number has different texts, the stronger tie wins (a list entry,
then a "message"/"catalog" mark, then a bare number); among equals the
document section that has the most such ties to the number, the earliest on
a tie. Every such conflict is reported on standard error, and so is every
weaker tie that was passed over for a different text.
"""

import re
import sys
from collections import defaultdict

MESSAGE_COUNT = 1036

QUOTE = re.compile(r'"([^"]*)"')
SECTION = re.compile(r'^#+\s+(.*)$')
LIST_ENTRY = re.compile(r'^\s*-\s+((?:\d+(?:\s+to\s+\d+)?)(?:\s*,\s*\d+(?:\s+to\s+\d+)?)*)\s*(?:\([^)]*\))?\s*:\s*"')
DEFAULT_FORM = re.compile(r'(?:message|catalog)\s+(\d+)\s*\(default\s+"([^"]*)"')
CODE_TABLE = re.compile(r'(\d+)\s*(?:-|to)\s*(\d+)\s+for\s+(?:the\s+)?(?:codes?\s+)?(\d+)\s*(?:-|to)\s*(\d+)')
CODE_OTHER = re.compile(r'(\d+)\s+(?:otherwise|for any other code)')
# A word before the number that says it is not a message number.
NOT_MESSAGE_WORDS = {
    'request', 'requests', 'pen', 'disk', 'disks', 'version', 'height', 'heights',
    'status', 'kind', 'page', 'pages', 'drive', 'unit', 'offset', 'is', 'exit', 'length', 'size',
}
STRONG_WORDS = {'message', 'messages', 'catalog'}

# Texts the program gives otherwise than the documents, each with its reason,
# which the table carries as a comment.
AMENDMENTS = {
    776: ('Fi_lter', 'not "_Filter": F is the File medium\'s key in the same window'),
    50: ('S_td.', 'the advanced panel\'s way back to the standard one; the number had no default'),
    51: ('_Return', 'the advanced panel\'s Return; the number had no default'),
    661: ('Tape indexfile does not match the data in the tape itself.\n\nTo add additional backups to this tape, cancel\n'
          'the backup procedure and select \'Rebuild tape index\'\nfrom the SCSI pull down menu first.',
          '"does not match": the text is shown when they differ'),
    132: ('In drive %ld is Disk %ld!\n\nPlease replace it with disk %ld\nor select \'Next drive\' to use another drive.\n\n'
          'Select \'Rebuild\' if the requested disk is not available.', 'no stray quote after the last sentence'),
    835: ('Tape indexfile does not match the data in the tape itself.\n\nSelect \'Rebuild\' to create a new tape index on your hd.\n'
          'Select \'Scan\' to search the tape for a specific backup.', '"does not match": the text is shown when they differ'),
    145: ('%ld.%02ld MB', '"%02ld": hundredths, so that 1.05 MB does not read 1.5 MB'),
    689: ('_Retry|_Next tape|_Cancel', '"_Next tape": the button had no key'),
    918: ('quenvidor.library reported an error.\nProject: %s\nPartition: %s\nError message: %s\nError code: %ld\n\n'
          'Please contact Orvelant if this problem persists!', '"%ld\\n\\n": a lost backslash printed an n after the code'),
}

STRENGTH_LIST = 3
STRENGTH_MARKED = 2
STRENGTH_BARE = 1


def unescape(text):
    """The documents write control characters as C escapes; only \\n and \\t occur in texts."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text) and text[i + 1] in 'nt\\':
            out.append({'n': '\n', 't': '\t', '\\': '\\'}[text[i + 1]])
            i += 2
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def cpp_literal(text):
    chunks = []
    for c in text:
        if c == '\\':
            chunks.append('\\\\')
        elif c == '"':
            chunks.append('\\"')
        elif c == '\n':
            chunks.append('\\n')
        elif c == '\t':
            chunks.append('\\t')
        else:
            chunks.append(c)
    return '"' + ''.join(chunks) + '"'


def expand_numbers(numbers_text):
    numbers = []
    for item in numbers_text.split(','):
        item = item.strip()
        m = re.fullmatch(r'(\d+)\s+to\s+(\d+)', item)
        if m:
            numbers.append((int(m.group(1)), int(m.group(2))))
        else:
            numbers.append((int(item), int(item)))
    return numbers


class Harvest:
    def __init__(self):
        self.candidates = defaultdict(list)  # number -> [(text, strength, section, where)]

    def add(self, number, text, strength, section, where):
        if 0 <= number < MESSAGE_COUNT:
            self.candidates[number].append((unescape(text), strength, section, where))

    def list_entry(self, line, section, where):
        m = LIST_ENTRY.match(line)
        if not m:
            return False
        ranges = expand_numbers(m.group(1))
        texts = QUOTE.findall(line[m.end() - 1:])
        if len(ranges) == 1 and ranges[0][0] != ranges[0][1]:
            first, last = ranges[0]
            if last - first + 1 != len(texts):
                print(f'{where}: range {first}..{last} has {len(texts)} texts; skipped', file=sys.stderr)
                return True
            for i, text in enumerate(texts):
                self.add(first + i, text, STRENGTH_LIST, section, where)
            return True
        for first, last in ranges:
            for number in range(first, last + 1):
                self.add(number, texts[0], STRENGTH_LIST, section, where)
        # Further "N text" items on the same line (a question's texts).
        self.inline(line[m.end() - 1:], section, where, after_list=True)
        return True

    def inline(self, line, section, where, after_list=False, numbers_name_requests=False):
        code_table = CODE_TABLE.search(line)
        code_other = CODE_OTHER.search(line)
        locale_numbers = "locale's own strings" in line
        quotes = list(QUOTE.finditer(line))
        bare_run = []  # (index into found, number) of bare leading numbers
        found = []     # [number, text, strength]
        taken = set()
        for m in DEFAULT_FORM.finditer(line):
            found.append([int(m.group(1)), m.group(2), STRENGTH_MARKED])
            taken.add(m.start(2) - 1)
        for q in quotes:
            if q.start() in taken:
                continue
            text = q.group(1)
            before = line[:q.start()]
            after = line[q.end():]
            leading = None
            m = re.search(r'(?:(\S+)\s+)?([+\u2212-]?)(\d+)\s+$', before)
            if not m:
                # catalog 717 ("text"): a bare number before "(" names the
                # text's buttons elsewhere, so only a marked one counts.
                m = re.search(r'(?<!\ba )(?<!\bthe )(?:(catalog|message)\s+)()(\d+)\s+\($', before)
            if m:
                word = (m.group(1) or '').lower().strip('(,;:')
                signed = m.group(2) != ''
                if not signed and word not in NOT_MESSAGE_WORDS and not numbers_name_requests:
                    strength = STRENGTH_MARKED if word in STRONG_WORDS else STRENGTH_BARE
                    leading = (int(m.group(3)), strength)
            trailing = None
            t = re.match(r'\s*(?:\((?:(catalog|message)\s+(\d+)[),;]|()(\d+)\))|\w+\s+\((catalog|message)\s+(\d+)\))', after)
            if t and t.group(5):  # "Include _subdirs" checkbox (catalog 52)
                t = re.match(r'\s*\w+\s+\((catalog|message)\s+(\d+)\)', after)
            if re.search(r'\banswers?\s+$', before):
                t = None  # the answer "Cancel" (3): a TaskAnswer
            if t:
                trailing = (int(t.group(2) or t.group(4)), STRENGTH_MARKED if t.group(1) else STRENGTH_BARE)
            elif not text.endswith('.font'):
                t = re.match(r' (\d+)\b(?!\s*")', after)
                if t and not after[t.end():].startswith('.'):
                    trailing = (int(t.group(1)), STRENGTH_BARE)
            ranged = re.match(r'\s*\((?:catalog|message)s?\s+(\d+)\s*-\s*(\d+)\)', after)
            if ranged:
                # "a", "b", "c" (catalog 46-48): the texts before it, in order.
                first, last = int(ranged.group(1)), int(ranged.group(2))
                index = quotes.index(q)
                if 0 <= last - first <= index:
                    for k, prior in enumerate(quotes[index - (last - first):index + 1]):
                        found.append([first + k, prior.group(1), STRENGTH_MARKED])
                continue
            colon = re.search(r'\b(?:catalog|message)\s+(\d+):\s*$', before)
            if colon:
                found.append([int(colon.group(1)), text, STRENGTH_MARKED])
                continue
            alternatives = re.search(r'(?:^|[^\d\s]\s*)\b(\d+) or (\d+)\s+$', before)
            if alternatives:
                # 382 or 755 "_Cancel": one text under either number.
                found.append([int(alternatives.group(1)), text, STRENGTH_BARE])
            if m and code_other and text and re.search(r'\bother\s+$', before):
                found.append([int(code_other.group(1)), text, STRENGTH_MARKED])
                continue
            if leading and trailing:
                # One of them is a code or a position (status 1 "text" (571),
                # 629 "Date" (32) at an offset): message numbers are the larger.
                choice = leading if leading[0] >= trailing[0] else trailing
            else:
                choice = leading or trailing
            if choice is None:
                continue
            number, strength = choice
            if choice is leading and strength == STRENGTH_BARE:
                if locale_numbers:
                    continue
                if code_table:
                    first, _, low, high = (int(g) for g in code_table.groups())
                    if low <= number <= high:
                        found.append([first + number - low, text, STRENGTH_MARKED])
                        continue
                bare_run.append((len(found), number))
            found.append([number, text, strength])
        # A run of three or more bare consecutive numbers from 0 or 1 lists the
        # values of a field, not message numbers.
        drop = set()
        run = []
        for index, number in bare_run + [(None, None)]:
            if run and number is not None and number == run[-1][1] + 1:
                run.append((index, number))
                continue
            if len(run) >= 3 and run[0][1] <= 1:
                drop.update(i for i, _ in run)
            run = [(index, number)] if number is not None else []
        for i, (number, text, strength) in enumerate(found):
            if i not in drop:
                self.add(number, text, strength, section, where)

    def table_row(self, line, header, section, where):
        cells = line.strip().strip('|').split('|')
        columns = [h.lower() for h in header]
        # | 587 | "text" |: a number column of catalog numbers beside a text column.
        if 'text' in columns:
            text_cell = cells[columns.index('text')].strip() if columns.index('text') < len(cells) else ''
            text = re.fullmatch(r'"([^"]*)"', text_cell)
            for i, column in enumerate(columns):
                if column in ('catalog', 'message', 'id') and i < len(cells):
                    number = re.fullmatch(r'\s*(\d+)\s*', cells[i])
                    if number and text:
                        self.add(int(number.group(1)), text.group(1), STRENGTH_MARKED, section, where)
                        cells = [c for j, c in enumerate(cells) if j != columns.index('text')]
                        header = [h for j, h in enumerate(header) if j != columns.index('text')]
                        break
        for i, cell in enumerate(cells):
            column = header[i].lower() if i < len(header) else ''
            self.inline(cell, section, where, numbers_name_requests=column in ('request', 'requests'))

    def read(self, path):
        section = path
        header = None
        previous = ''
        with open(path, encoding='utf-8') as f:
            for line_number, line in enumerate(f, 1):
                line = line.rstrip('\n')
                where = f'{path}:{line_number}'
                heading = SECTION.match(line)
                if heading:
                    section = heading.group(1)
                elif line.startswith('|'):
                    if re.match(r'^\|\s*:?-', line):
                        header = [cell.strip() for cell in previous.strip().strip('|').split('|')]
                    elif header is not None:
                        self.table_row(line, header, section, where)
                    else:
                        self.inline(line, section, where)
                else:
                    header = None
                    if not self.list_entry(line, section, where):
                        self.inline(line, section, where)
                previous = line

    def resolve(self):
        texts = {}
        for number, cands in sorted(self.candidates.items()):
            top = max(c[1] for c in cands)
            best = [c for c in cands if c[1] == top]
            distinct = {c[0] for c in best}
            if len(distinct) == 1:
                texts[number] = best[0][0]
                for c in cands:
                    if c[1] < top and c[0] != texts[number]:
                        print(f'passed over {number}: {c[3]} [{c[2]}] {c[0]!r}', file=sys.stderr)
                continue
            per_section = defaultdict(int)
            order = []
            for c in best:
                if c[2] not in per_section:
                    order.append(c[2])
                per_section[c[2]] += 1
            owner = max(order, key=lambda s: (per_section[s], -order.index(s)))
            chosen = next(c for c in best if c[2] == owner)
            texts[number] = chosen[0]
            print(f'conflict {number}: chose {chosen[0]!r} ({owner})', file=sys.stderr)
            for c in best:
                print(f'    {c[3]} [{c[2]}] {c[0]!r}', file=sys.stderr)
        return texts


def main(paths):
    if not paths:
        print(__doc__, file=sys.stderr)
        return 2
    harvest = Harvest()
    for path in paths:
        harvest.read(path)
    texts = harvest.resolve()
    print('// The built-in English default texts of every message number, in number')
    print('// order. Generated by tools/devel/harvest_messages.py; do not edit by hand,')
    print('// except where a line says why (a regeneration must keep those).')
    print('// A number with an empty text has no default and must not be shown.')
    print('#include "core/message_defaults.h"')
    print()
    print('namespace core {')
    print()
    print('namespace {')
    print()
    print(f'constexpr MessageDefault kDefaults[{MESSAGE_COUNT}] = {{')
    for number in range(MESSAGE_COUNT):
        if number in AMENDMENTS:
            text, why = AMENDMENTS[number]
            print(f'    {{{number}, {cpp_literal(text)}}},  // {why}')
        else:
            print(f'    {{{number}, {cpp_literal(texts.get(number, ""))}}},')
    print('};')
    print()
    print('}  // namespace')
    print()
    print('std::span<const MessageDefault> message_defaults() { return kDefaults; }')
    print()
    print('}  // namespace core')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
