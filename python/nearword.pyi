"""Every word of a compiled nearword dictionary within a few edits of a query word."""
import os
from typing import Iterable, Literal, NamedTuple, TypedDict, Union, overload

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Word = Union[str, bytes]

class Match(NamedTuple):
    """One word of an answer: the word, its frequency, its distance from the query."""

    word: str
    freq: int
    distance: int

class InvalidDictionary(ValueError):
    """The file is not a compiled nearword dictionary (the loader's message)."""

class CompileError(Exception):
    """compile() failed, with nearword-compile's message and exit status."""

    exit_status: int

class _SkipCounts(TypedDict):
    zero_byte: int
    high_byte: int
    too_long: int
    negative_frequency: int
    invalid_utf8: int

class _SkipExamples(TypedDict):
    zero_byte: list[tuple[int, str]]
    high_byte: list[tuple[int, str]]
    too_long: list[tuple[int, str]]
    negative_frequency: list[tuple[int, str]]
    invalid_utf8: list[tuple[int, str]]

class CompileSummary(TypedDict):
    words_read: int
    words_stored: int
    duplicates: int
    words_skipped: int
    skipped: _SkipCounts
    examples: _SkipExamples
    clamped: int
    records: int
    bytes: int

class Dictionary:
    """A compiled dictionary, opened read-only, shared by any number of threads."""

    def __init__(self, path: _Path, *, mmap: bool = False) -> None:
        """Reads (or with mmap=True maps) and checks the file; FileNotFoundError or InvalidDictionary."""
    def lookup(
        self,
        word: _Word,
        max_distance: int,
        limit: int | None = None,
        *,
        ignore_case: bool = False,
        ignore_accents: bool = False,
        closest: bool = False,
    ) -> list[Match]:
        """Every word within max_distance edits, ranked; the search runs without the GIL."""
    @overload
    def lookup_many(
        self,
        words: Iterable[_Word],
        max_distance: int,
        limit: int | None = None,
        threads: int = 0,
        *,
        json: Literal[False] = False,
        ignore_case: bool = False,
        ignore_accents: bool = False,
        closest: bool = False,
    ) -> list[list[Match]]:
        """The answers of many words, searched on `threads` threads (0: one per core)."""
    @overload
    def lookup_many(
        self,
        words: Iterable[_Word],
        max_distance: int,
        limit: int | None = None,
        threads: int = 0,
        *,
        json: Literal[True],
        ignore_case: bool = False,
        ignore_accents: bool = False,
        closest: bool = False,
    ) -> list[bytes]:
        """The answers as the nearword program's answer lines (bytes, with newlines)."""
    def __len__(self) -> int:
        """The number of words."""
    def frequency(
        self, word: _Word, *, ignore_case: bool = False, ignore_accents: bool = False
    ) -> int | None:
        """The word's frequency, or None when the dictionary lacks it."""
    def contains(self, word: _Word, *, ignore_case: bool = False, ignore_accents: bool = False) -> bool:
        """Whether the dictionary holds the word (folded as asked)."""
    def __contains__(self, word: object) -> bool:
        """Whether the dictionary holds the word."""
    @property
    def path(self) -> str | bytes:
        """The path the dictionary was opened from."""

def compile(
    word_list: _Path,
    dict_path: _Path,
    clamp: bool = False,
    strict: bool = False,
    utf8: bool = False,
) -> CompileSummary:
    """Compiles a word list like nearword-compile; returns its summary."""
