||set||title||New PGP key||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>New PGP key</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<label>Full name
<input type="text" name="key_name" autocomplete="name" required>
</label>
<label>Address
<input type="text" name="key_email" autocomplete="email" autocapitalize="none" spellcheck="false" required>
</label>
<label>Key type
<select name="key_type"><option value="RSA">RSA</option><option value="DSA">DSA</option></select>
</label>
<label>Key size
<select name="key_size"><option value="2048">2048</option><option value="4096">4096</option></select>
</label>
<label>Valid for days (0: no end)
<input type="text" name="key_life" value="0" inputmode="numeric">
</label>
<label>Pass phrase
<input type="password" name="key_pass" autocomplete="new-password">
</label>
<div class="buttons">
<button type="submit" name="r_keymake" value="on">Make the key</button>
<button type="submit" name="f_keylist" value="on" class="second">Back to the keys</button>
</div>
</form>
</main>
||include||foot.inc||
