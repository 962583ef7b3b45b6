"""Four channels: every operation of the table gives the colours it gives on three, and
carries alpha as it says (left by the operations of each channel, moved with whole pixels,
each pixel's opacity in compositing), into new arrays, into out= of any strides and in
place; the compositing against its exact formula, worked out in fractions."""

from fractions import Fraction

import numpy as np
import pytest

import vistrel

from conftest import SIZES, picture
from test_operations import CASES, _call, _case_id


def _alpha_of(colours):
    """An alpha that is a function of each pixel's colours: a pixel moved whole keeps it."""
    c = colours.astype(np.uint32)
    return ((c[..., 0] * 7 + c[..., 1] * 13 + c[..., 2] * 29) % 256).astype(np.uint8)


def _rgba(h, w, seed):
    a = picture(h, w, seed)
    return np.ascontiguousarray(np.dstack([a, _alpha_of(a)]))


ALONE = [c for c in CASES if None not in c[2]]


@pytest.mark.parametrize("case", ALONE, ids=[_case_id(c) for c in ALONE])
def test_four_channels_give_the_colours_of_three_and_carry_alpha(case):
    f, flag, values = case
    for h, w in SIZES:
        a4 = _rgba(h, w, seed=h * 31 + w)
        a3 = np.ascontiguousarray(a4[..., :3])
        want = _call(f, flag, values, a3)
        got = _call(f, flag, values, a4)
        assert got.shape == a4.shape
        np.testing.assert_array_equal(got[..., :3], want, err_msg=f"{h}x{w}")
        if f.entry.point:
            np.testing.assert_array_equal(got[..., 3], a4[..., 3], err_msg=f"{h}x{w}")
        else:
            np.testing.assert_array_equal(got[..., 3], _alpha_of(got[..., :3]),
                                          err_msg=f"{h}x{w}")
        # Into out= of other strides, in place, and from a strided view: the same bytes.
        for out in [np.empty_like(a4), np.asfortranarray(np.empty_like(a4)),
                    np.zeros((h, 2 * w, 5), np.uint8)[:, ::2, :4]]:
            assert _call(f, flag, values, a4, out=out) is out
            np.testing.assert_array_equal(out, got)
        spaced = np.zeros((2 * h, w, 6), np.uint8)[::2, :, 1:5]
        spaced[...] = a4
        np.testing.assert_array_equal(_call(f, flag, values, spaced), got)
        inplace = a4.copy()
        _call(f, flag, values, inplace, out=inplace)
        np.testing.assert_array_equal(inplace, got)


_OPERATORS = ["over", "in", "out", "atop", "xor", "plus"]


def _fractions(op, aa, ab):
    return {"over": (1, 1 - aa), "in": (ab, 0), "out": (1 - ab, 0), "atop": (ab, 1 - aa),
            "xor": (1 - ab, 1 - aa), "plus": (1, 1)}[op]


def _rounded(x):
    """The real value x rounded to the nearest integer, ties to even, capped at 255."""
    n = round(x)  # Fraction rounds half to even
    return min(int(n), 255)


def _composite(a, b, op, alpha1, alpha2, premultiplied):
    s1, s2 = Fraction(float(np.float32(alpha1))), Fraction(float(np.float32(alpha2)))
    out = np.empty_like(a)
    for y in range(a.shape[0]):
        for x in range(a.shape[1]):
            pa, pb = a[y, x], b[y, x]
            aa, ab = s1 * int(pa[3]) / 255, s2 * int(pb[3]) / 255
            fa, fb = _fractions(op, aa, ab)
            ao = aa * fa + ab * fb
            if op == "plus":
                ao = min(ao, Fraction(1))
            for c in range(3):
                if premultiplied:
                    co = s1 * fa * int(pa[c]) + s2 * fb * int(pb[c])
                else:
                    co = (aa * fa * int(pa[c]) + ab * fb * int(pb[c])) / ao if ao else 0
                out[y, x, c] = _rounded(Fraction(co))
            out[y, x, 3] = _rounded(ao * 255)
    return out


def test_blend_weighs_each_pixel_by_its_alpha():
    a, b = _rgba(5, 3, seed=1), _rgba(5, 3, seed=2)
    # The ends of alpha in both pictures, and a pixel where both are clear.
    a[0, :, 3], b[1, :, 3] = 0, 255
    a[2, 0, 3] = b[2, 0, 3] = 0
    for op in _OPERATORS:
        for premultiplied in (False, True):
            for alpha1, alpha2 in [(1.0, 1.0), (0.7, 0.4), (0.0, 1.0), (1.0, 0.0)]:
                got = vistrel.blend(a, b, op, alpha1, alpha2, premultiplied=premultiplied)
                want = _composite(a, b, op, alpha1, alpha2, premultiplied)
                np.testing.assert_array_equal(
                    got, want, err_msg=f"{op} {alpha1} {alpha2} premultiplied={premultiplied}")


def test_opaque_pictures_over_an_opaque_back_composite_as_three_channels():
    a, b = _rgba(7, 13, seed=3), _rgba(7, 13, seed=4)
    a[..., 3] = b[..., 3] = 255
    for alpha1 in (1.0, 0.7, 0.25, 0.0):
        got = vistrel.blend(a, b, "over", alpha1, 1.0)
        want = vistrel.blend(np.ascontiguousarray(a[..., :3]), np.ascontiguousarray(b[..., :3]),
                             "over", alpha1, 1.0)
        np.testing.assert_array_equal(got[..., :3], want)
        assert (got[..., 3] == 255).all()


def test_a_chain_on_four_channels_and_its_second_pictures():
    a, b = _rgba(6, 9, seed=5), _rgba(6, 9, seed=6)
    chain = "add 20 blend over B 0.5 0.75 erode 1 mirror both"
    want = vistrel.mirror(vistrel.erode(vistrel.blend(vistrel.add(a, 20), b, "over", 0.5, 0.75),
                                        1), "both")
    np.testing.assert_array_equal(vistrel.run(a, chain, pictures={"B": b}), want)
    # The second picture as the output itself, which is read before it is written.
    out = b.copy()
    vistrel.run(a, chain, pictures={"B": out}, out=out)
    np.testing.assert_array_equal(out, want)


def test_four_channels_meet_only_four_channels():
    a4, a3 = _rgba(4, 5, seed=7), picture(4, 5, seed=8)
    with pytest.raises(ValueError, match="of one size"):
        vistrel.blend(a4, a3, "over", 1, 1)
    with pytest.raises(ValueError, match="of one size"):
        vistrel.blend(a3, a4, "over", 1, 1)
    with pytest.raises(ValueError, match=r"out has shape \(4, 5, 3\)"):
        vistrel.add(a4, 1, out=np.empty_like(a3))
    with pytest.raises(ValueError, match=r"out has shape \(4, 5, 4\)"):
        vistrel.add(a3, 1, out=np.empty_like(a4))
    with pytest.raises(ValueError, match=r"\(4, 5, 5\), not \(height, width, 3\) or"):
        vistrel.add(np.zeros((4, 5, 5), np.uint8), 1)
    # In and out take nothing of the picture behind on three channels, its alpha on four.
    np.testing.assert_array_equal(vistrel.blend(a3, a4, "in", 0.5, 1), vistrel.blend(
        a3, a3, "in", 0.5, 1))


def test_a_dask_array_of_four_channels_keeps_alpha():
    da = pytest.importorskip("dask.array")
    a = _rgba(64, 48, seed=9)
    lazy = da.from_array(a, chunks=(16, 48, 4))
    got = lazy.map_blocks(vistrel.add, 20, dtype=np.uint8).compute(scheduler="threads")
    np.testing.assert_array_equal(got, vistrel.add(a, 20))
    np.testing.assert_array_equal(got[..., 3], a[..., 3])
    mirrored = lazy.map_blocks(vistrel.mirror, "horizontal", dtype=np.uint8).compute()
    np.testing.assert_array_equal(mirrored, vistrel.mirror(a, "horizontal"))
