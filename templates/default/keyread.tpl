||set||title||PGP pass phrase||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Read a PGP section</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="sec" value="||sec||">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="part" value="99">
<label>Pass phrase
<input type="password" name="keypass" autocomplete="current-password" required>
</label>
<div class="buttons">
<button type="submit" name="r_keyread" value="on">Read</button>
<button type="submit" name="r_keysave" value="on" class="second">Save the plain text</button>
</div>
</form>
</main>
||include||foot.inc||
