"""Every word of a compiled nearword dictionary within a few edits of a query word."""
import os
from types import TracebackType
from typing import Iterable, Literal, Mapping, NamedTuple, TypedDict, Union, overload

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Word = Union[str, bytes]

class Match(NamedTuple):
    """One word of an answer: the word, its frequency, its distance from the query."""

    word: str
    freq: int
    distance: int

class Suggestion(NamedTuple):
    """One suggestion: the word, its frequency, its plain distance and its score (nats)."""

    word: str
    freq: int
    distance: int
    score: float

class Edit(NamedTuple):
    """One change of a correction: bytes [offset, offset + length) of the text."""

    offset: int
    length: int
    original: str
    replacement: str
    score: float
    alternatives: list[str]

class Correction(NamedTuple):
    """A corrected text, its edits in order, and the unknown words kept."""

    text: str
    edits: list[Edit]
    unknown: list[Edit]

__version__: str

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
    clamped_to: int
    records: int
    bytes: int

class InvalidErrorModel(ValueError):
    """The file is not an error model (\"Invalid error model: PATH: WHAT\")."""

class ErrorModel:
    """What each edit costs when a word is mistyped; immutable, shared by any number of threads."""

    def __init__(self, path: _Path) -> None:
        """Opens a model file; FileNotFoundError or InvalidErrorModel."""
    @staticmethod
    def builtin(keyboard: str = "qwerty") -> ErrorModel:
        """The model that needs no data (a keyboard's neighbours, vowels, doubled letters)."""
    @staticmethod
    def learn(path_or_pairs: _Path | Iterable[tuple[_Word, _Word]]) -> ErrorModel:
        """The model learned from (misspelling, correction) pairs: a tab-separated file, or the pairs."""
    def save(self, path: _Path) -> None:
        """Writes the model file, in full before it replaces what was there."""
    def cost(self, typed: _Word, intended: _Word) -> float:
        """What typing `typed` for `intended` costs, in nats."""
    def to_bytes(self) -> bytes:
        """The model file's bytes."""

class InvalidContextModel(ValueError):
    """The file is not a context model (\"Invalid context model: PATH: WHAT\")."""

class ContextModel:
    """How often each word follows another; immutable, shared by any number of threads."""

    def __init__(self, path: _Path) -> None:
        """Opens a context file; FileNotFoundError or InvalidContextModel."""
    @staticmethod
    def learn(texts: Iterable[_Path] = (), pairs: Iterable[_Path] = ()) -> ContextModel:
        """The model of plain UTF-8 text files and of "WORD1 WORD2 COUNT" pair lists."""
    @staticmethod
    def from_texts(texts: Iterable[_Word]) -> ContextModel:
        """The model of texts in memory."""
    def save(self, path: _Path) -> None:
        """Writes the context file, in full before it replaces what was there."""
    def to_bytes(self) -> bytes:
        """The context file's bytes."""
    @property
    def words(self) -> int:
        """The distinct words, a sentence's start and end not counted."""
    @property
    def pairs(self) -> int:
        """The distinct word pairs."""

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
    def suggest(
        self,
        word: _Word,
        max_distance: int = 2,
        limit: int | None = 5,
        *,
        ignore_case: bool = True,
        ignore_accents: bool = False,
        keep_case: bool = True,
        model: ErrorModel | None = None,
    ) -> list[Suggestion]:
        """The words most likely meant, best first: frequency and the model's cost of the typing."""
    def suggest_many(
        self,
        words: Iterable[_Word],
        max_distance: int = 2,
        limit: int | None = 5,
        threads: int = 0,
        *,
        ignore_case: bool = True,
        ignore_accents: bool = False,
        keep_case: bool = True,
        model: ErrorModel | None = None,
    ) -> list[list[Suggestion]]:
        """The suggestions of many words, computed on `threads` threads (0: one per core)."""
    def correct(
        self,
        text: _Word,
        max_distance: int = 2,
        *,
        model: ErrorModel | None = None,
        segment: bool = True,
        margin: float = 3.0,
        context: ContextModel | None = None,
    ) -> Correction:
        """The text corrected word by word between its Unicode word boundaries."""
    def correct_many(
        self,
        texts: Iterable[_Word],
        max_distance: int = 2,
        threads: int = 0,
        *,
        model: ErrorModel | None = None,
        segment: bool = True,
        margin: float = 3.0,
        context: ContextModel | None = None,
    ) -> list[Correction]:
        """The corrections of many texts, computed on `threads` threads (0: one per core)."""
    def segment(
        self, text: _Word, max_distance: int = 0, *, context: ContextModel | None = None
    ) -> str:
        """Runs of letters split into the most likely words, a space between them."""
    def __len__(self) -> int:
        """The number of words."""
    def with_words(
        self,
        words: Iterable[_Word | tuple[_Word, int]] | Mapping[_Word, int],
        freq: int = 1,
    ) -> Dictionary:
        """This dictionary with words beside its file's, answered in the same ranking."""
    @property
    def added_words(self) -> list[tuple[bytes, int]]:
        """The words given beside the file, as (bytes, frequency) pairs in the order added."""
    def frequency(
        self, word: _Word, *, ignore_case: bool = False, ignore_accents: bool = False
    ) -> int | None:
        """The word's frequency, or None when the dictionary lacks it."""
    def contains(self, word: _Word, *, ignore_case: bool = False, ignore_accents: bool = False) -> bool:
        """Whether the dictionary holds the word (folded as asked)."""
    def __contains__(self, word: object) -> bool:
        """Whether the dictionary holds the word."""
    def __getitem__(self, word: _Word) -> int:
        """The word's frequency; KeyError when the dictionary lacks it."""
    def get(
        self,
        word: _Word,
        default: int | None = None,
        *,
        ignore_case: bool = False,
        ignore_accents: bool = False,
    ) -> int | None:
        """The word's frequency (folded as asked), or default."""
    def close(self) -> None:
        """Frees (or unmaps) the dictionary once the calls using it end."""
    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
    def __enter__(self) -> Dictionary:
        """The dictionary itself."""
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> bool:
        """Closes the dictionary."""
    def __getstate__(self) -> tuple[str | bytes, bool]:
        """A pickle holds the path and mmap; unpickling opens the file again."""
    def __setstate__(self, state: tuple[str | bytes, bool]) -> None:
        """Opens the pickled path again."""
    @property
    def path(self) -> str | bytes:
        """The path the dictionary was opened from."""

def compile(
    word_list: _Path,
    dict_path: _Path,
    clamp: bool = False,
    strict: bool = False,
    utf8: bool = False,
    dot_trie: _Path | None = None,
    dot_array: _Path | None = None,
) -> CompileSummary:
    """Compiles a word list like nearword-compile; returns its summary."""

def compile_words(
    pairs: Iterable[tuple[_Word, int]] | Mapping[_Word, int],
    dict_path: _Path,
    clamp: bool = False,
    strict: bool = False,
    utf8: bool = False,
    dot_trie: _Path | None = None,
    dot_array: _Path | None = None,
) -> CompileSummary:
    """Compiles (word, frequency) pairs held in memory, as compile() compiles a list."""
