#!/usr/bin/env python3
"""Lists the functions longer than a limit (120 lines unless given), from the line where the
signature starts to the closing brace, in the C++ files under the folders given.

    tools/long-functions.py [--limit N] src tools/cli ...

Exits 1 when it lists any. A heuristic reader, not a compiler: comments, strings and character
literals are blanked, then every brace at namespace or class level whose head holds a
parenthesis (and is no initializer) opens a function; lambdas count toward their function."""
import os
import re
import sys

KEYWORDS_SCOPE = re.compile(r'\b(namespace|class|struct|union|enum)\b')


def blank(text):
    """Comments, strings and character literals as blanks, line ends kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = ')' + m.group(1) + '"'
            j = text.find(end, i + m.end())
            j = n if j < 0 else j + len(end)
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c in '"\'':
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(' ')
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def functions(path):
    text = blank(open(path, encoding='utf-8', errors='replace').read())
    # Preprocessor lines hold no braces that matter.
    text = re.sub(r'^[ \t]*#.*$', lambda m: ' ' * len(m.group(0)), text, flags=re.M)
    stack = []  # 'scope', 'func' or 'block'
    head_start = 0  # where the text since the last ; { } begins
    found = []
    line = 1
    func_start = None
    for i, c in enumerate(text):
        if c == '\n':
            line += 1
        if c not in '{};':
            continue
        head = text[head_start:i]
        in_function = 'func' in stack
        if c == '{':
            if in_function:
                stack.append('block')
            elif KEYWORDS_SCOPE.search(head) and '(' not in head.split('{')[0].split('=')[0]:
                stack.append('scope')
            elif '(' in head and not re.search(r'=\s*$', head) and not head.strip().startswith('extern'):
                stack.append('func')
                stripped = head.lstrip()
                skipped = head[:len(head) - len(stripped)]
                func_start = (line - head.count('\n') + skipped.count('\n'), name_of(head))
            else:
                stack.append('block')
        elif c == '}':
            kind = stack.pop() if stack else 'scope'
            if kind == 'func':
                found.append((func_start[1], func_start[0], line))
        head_start = i + 1
    return found


def name_of(head):
    before = head.split('(')[0].split()
    return before[-1] if before else '?'


def main(argv):
    limit = 120
    folders = []
    args = iter(argv)
    for a in args:
        if a == '--limit':
            limit = int(next(args))
        else:
            folders.append(a)
    long_ones = []
    for folder in folders or ['src', 'tools']:
        for root, _, files in os.walk(folder):
            for f in sorted(files):
                if f.endswith(('.cpp', '.h', '.c')):
                    path = os.path.join(root, f)
                    for name, start, end in functions(path):
                        if end - start + 1 > limit:
                            long_ones.append((end - start + 1, path, start, name))
    for lines, path, start, name in sorted(long_ones, reverse=True):
        print(f'{path}:{start}: {name}: {lines} lines')
    return 1 if long_ones else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
